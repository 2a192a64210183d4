// A passive watcher of one I2C bus (an SDA and an SCL net): it decodes the
// address byte after each START and repeated START and tells, once per
// address, of one that nothing acknowledged: "no device at 0x28 on
// pin8/pin9; on this bus: eeprom24 at 0x50". It drives nothing.
//
// An acknowledge is SDA low at any moment of the ninth clock's high phase,
// so a device whose output delay makes it late still counts as present. A
// START is SDA falling while SCL is high and no device of the bus pulls SDA:
// a device's own late bit is not taken for one. An address that a device of
// the bus owns is never reported (an EEPROM in its write cycle refuses its
// own address on purpose).
//
// A watcher the board puts on a pair of nets only because the chip made a
// START there (no I2C part on them) stops for good at the first push-pull
// high on either net: open-drain lines are never driven high, so the two
// pins carry something else (two outputs set up one after the other). It
// listens again at the next START the chip makes there.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/nets.hpp"

namespace sim {

class I2cDevice;

// An I2C part as the watchers see it: its nets, its SDA driver, the device.
struct I2cBusMember {
  unsigned id;
  NetId sda, scl;
  Nets::DriverId driver;
  const I2cDevice* device;
};

class I2cBusWatch {
 public:
  // `members` lists every I2C part of the board (the watcher picks those on
  // its two nets); it must outlive the watcher.
  I2cBusWatch(Nets& nets, Log& log, NetId sda, NetId scl, const std::vector<I2cBusMember>& members,
              bool only_while_open_drain);
  ~I2cBusWatch();
  I2cBusWatch(const I2cBusWatch&) = delete;
  I2cBusWatch& operator=(const I2cBusWatch&) = delete;

  NetId sda() const { return sda_; }
  NetId scl() const { return scl_; }
  // Listens no more: a line was driven high (see above).
  bool stopped() const { return stopped_; }
  // A part joined the bus: watch it for as long as the board lives.
  void keep();
  // The START has just been made (SDA low, then SCL low) before the
  // watcher existed or while it had stopped: decode the address byte that
  // follows.
  void started();

 private:
  void listen();
  void resume();
  void on_sda(bool level);
  void on_scl(bool level);
  void on_drive(std::optional<double> volts);
  bool device_pulls_sda() const;
  void address_done();
  std::string bus_parts(std::uint8_t address) const;
  void stop_watching();

  Nets& nets_;
  Log& log_;
  NetId sda_, scl_;
  const std::vector<I2cBusMember>& members_;
  bool only_while_open_drain_;
  bool stopped_ = false;
  bool scl_high_, sda_high_;
  bool decoding_ = false;  // between a START and the address byte's acknowledge
  unsigned bits_ = 0;      // clocks of the address byte seen so far
  std::uint8_t byte_ = 0;
  bool acknowledged_ = false;
  std::set<std::uint8_t> reported_;
  std::vector<Nets::ListenerId> listeners_;
};

}  // namespace sim
