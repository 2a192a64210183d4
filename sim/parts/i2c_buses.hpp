// The board's I2C buses, as the watchers see them (see i2c_bus_watch.hpp).
//
// Every pair of nets an I2C part is wired to gets a watcher when the part
// joins. A pair no part sits on gets one when the chip makes a START on it:
// the I2C statements drive a line low by setting its IODIR bit with the
// latch low and release it by clearing the bit, so a START is one such pin
// (SDA) pulled low while both were high, and the very next IODIR change
// pulling a second high pin (SCL) low. The chip tells of its IODIR changes
// only (chip_pulls_low), so pins a program toggles through IOSET/IOCLR cost
// nothing, and nets without I2C traffic have no watcher.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/log.hpp"
#include "core/nets.hpp"
#include "parts/i2c_bus_watch.hpp"

namespace sim {

class I2cBuses {
 public:
  I2cBuses(Nets& nets, Log& log) : nets_(nets), log_(log) {}
  I2cBuses(const I2cBuses&) = delete;
  I2cBuses& operator=(const I2cBuses&) = delete;

  // An I2C part on (sda, scl) that pulls SDA through `driver`; the id
  // takes it off again.
  unsigned add_device(NetId sda, NetId scl, Nets::DriverId driver, const I2cDevice& device);
  void remove_device(unsigned id);

  // An IODIR change: `pulled_low` are the port-0 pins it made outputs with
  // their latch low (0 for a change that made none), `levels_before` the
  // pin levels before it.
  void chip_pulls_low(std::uint32_t pulled_low, std::uint32_t levels_before);

 private:
  I2cBusWatch* watch_of(NetId sda, NetId scl);

  Nets& nets_;
  Log& log_;
  std::vector<I2cBusMember> members_;
  std::vector<std::unique_ptr<I2cBusWatch>> watches_;  // stopped ones too, to start again
  unsigned last_id_ = 0;
  // The pin a START's first step pulled low, and the levels before it.
  bool start_pending_ = false;
  unsigned pending_pin_ = 0;
  std::uint32_t pending_levels_ = 0;
};

}  // namespace sim
