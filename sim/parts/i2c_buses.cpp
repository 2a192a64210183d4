/*
 * Keeps one watcher per ordered SDA/SCL pair and the member list they all refer to. Devices get a
 * watcher when added; chip_pulls_low() creates or restarts one when two successive pulls look like
 * a START.
 */
#include "parts/i2c_buses.hpp"

#include <algorithm>

namespace sim {

I2cBusWatch* I2cBuses::watch_of(NetId sda, NetId scl) {
  for (const auto& w : watches_)
    if (w->sda() == sda && w->scl() == scl) return w.get();
  return nullptr;
}

unsigned I2cBuses::add_device(NetId sda, NetId scl, Nets::DriverId driver,
                              const I2cDevice& device) {
  members_.push_back({++last_id_, sda, scl, driver, &device});
  if (I2cBusWatch* w = watch_of(sda, scl))
    w->keep();
  else
    watches_.push_back(std::make_unique<I2cBusWatch>(nets_, log_, sda, scl, members_, false));
  return last_id_;
}

void I2cBuses::remove_device(unsigned id) {
  std::erase_if(members_, [id](const I2cBusMember& m) { return m.id == id; });
}

void I2cBuses::chip_pulls_low(std::uint32_t pulled_low, std::uint32_t levels_before) {
  // Accepts exactly one pin that was high: 0x100 passes, while 0x300 fails because 0x300 & 0x2FF
  // is not zero.
  const bool one_high_pin =
      pulled_low != 0 && (pulled_low & (pulled_low - 1)) == 0 && (levels_before & pulled_low);
  if (!one_high_pin) {
    start_pending_ = false;
    return;
  }
  const unsigned pin = static_cast<unsigned>(__builtin_ctz(pulled_low));
  // With SDA on pin 8 and SCL on pin 9, the first pull sees levels 0x300, the second 0x200: SCL
  // was high when SDA fell, and SDA is still low.
  if (start_pending_ && pin != pending_pin_ && (pending_levels_ >> pin & 1) &&
      !(levels_before >> pending_pin_ & 1) && pin < Nets::kPins) {
    start_pending_ = false;
    I2cBusWatch* w = watch_of(pending_pin_, pin);
    if (!w) {
      watches_.push_back(
          std::make_unique<I2cBusWatch>(nets_, log_, pending_pin_, pin, members_, true));
      watches_.back()->started();
    } else if (w->stopped()) {
      w->started();
    }
    return;
  }
  start_pending_ = true;
  pending_pin_ = pin;
  pending_levels_ = levels_before;
}

}  // namespace sim
