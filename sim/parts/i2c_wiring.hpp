// Wires an I2C device's target side (I2cTarget) to two nets: the device
// pulls SDA low or releases it through a driver of its own, and every edge
// of SCL and SDA reaches the target with its time. The part joins the
// board's I2C buses (when the board keeps them) for their watcher.
#pragma once

#include <string>

#include "core/nets.hpp"
#include "parts/i2c_target.hpp"
#include "parts/part.hpp"

namespace sim {

class I2cWiring {
 public:
  I2cWiring(BoardContext& ctx, const std::string& name, NetId sda, NetId scl, I2cTiming timing,
            I2cDevice& device);
  ~I2cWiring();
  I2cWiring(const I2cWiring&) = delete;
  I2cWiring& operator=(const I2cWiring&) = delete;

  void report_violations() { target_.report_violations(); }

 private:
  Nets& nets_;
  NetId sda_, scl_;
  Nets::DriverId driver_;
  I2cTarget target_;
  Nets::ListenerId sda_listener_, scl_listener_;
  I2cBuses* buses_ = nullptr;
  unsigned bus_member_ = 0;
};

}  // namespace sim
