/*
 * Decodes the address byte on an SDA/SCL pair from net edges and logs an address that gets no
 * acknowledge. on_sda() finds START and STOP, on_scl() counts clocks and collects bits, and
 * address_done() judges the result on the ninth falling edge. Decoding then rests until the next
 * START, so data bytes are not examined.
 */
#include "parts/i2c_bus_watch.hpp"

#include "core/hex.hpp"
#include "parts/i2c_target.hpp"

namespace sim {

I2cBusWatch::I2cBusWatch(Nets& nets, Log& log, NetId sda, NetId scl,
                         const std::vector<I2cBusMember>& members, bool only_while_open_drain)
    : nets_(nets),
      log_(log),
      sda_(sda),
      scl_(scl),
      members_(members),
      only_while_open_drain_(only_while_open_drain),
      scl_high_(nets.level(scl)),
      sda_high_(nets.level(sda)) {
  listen();
}

void I2cBusWatch::listen() {
  listeners_.push_back(nets_.on_edge(sda_, [this](NetId, bool level) { on_sda(level); }));
  listeners_.push_back(nets_.on_edge(scl_, [this](NetId, bool level) { on_scl(level); }));
  for (NetId net : {sda_, scl_})
    listeners_.push_back(
        nets_.on_drive(net, [this](NetId, std::optional<double> volts) { on_drive(volts); }));
}

I2cBusWatch::~I2cBusWatch() {
  for (auto id : listeners_) nets_.remove_listener(id);
}

void I2cBusWatch::resume() {
  if (!stopped_) return;
  stopped_ = false;
  // Levels may have changed while no listener was attached, so both are sampled afresh before
  // edges are followed again.
  scl_high_ = nets_.level(scl_);
  sda_high_ = nets_.level(sda_);
  listen();
}

void I2cBusWatch::keep() {
  only_while_open_drain_ = false;
  resume();
}

void I2cBusWatch::started() {
  resume();
  decoding_ = true;
  bits_ = 0;
  byte_ = 0;
}

void I2cBusWatch::stop_watching() {
  stopped_ = true;
  decoding_ = false;
  for (auto id : listeners_) nets_.remove_listener(id);
  listeners_.clear();
}

void I2cBusWatch::on_drive(std::optional<double> volts) {
  // Has no effect once keep() has cleared the flag or when the watcher was created without it.
  if (only_while_open_drain_ && volts && *volts > 0) stop_watching();
}

bool I2cBusWatch::device_pulls_sda() const {
  for (const I2cBusMember& m : members_)
    if (m.sda == sda_ && nets_.driving(sda_, m.driver) != Drive::Release) return true;
  return false;
}

void I2cBusWatch::on_sda(bool level) {
  sda_high_ = level;
  if (!scl_high_) return;
  // During the ninth clock's high phase SDA changes belong to the acknowledge, so they must not be
  // read as START or STOP. One low moment is enough, even if SDA rises again.
  if (decoding_ && bits_ == 9) {
    acknowledged_ |= !level;  // a late acknowledge
    return;
  }
  if (level)
    decoding_ = false;  // STOP
  else if (!device_pulls_sda())
    started();
}

void I2cBusWatch::on_scl(bool level) {
  scl_high_ = level;
  if (!decoding_) return;
  if (level) {
    ++bits_;
    // Bits are taken on the rising clock, most significant first; the ninth clock leaves the byte
    // untouched.
    if (bits_ <= 8) byte_ = static_cast<std::uint8_t>(byte_ << 1 | (sda_high_ ? 1 : 0));
    if (bits_ == 9) acknowledged_ = !sda_high_;
  } else if (bits_ == 9) {
    address_done();
  }
}

void I2cBusWatch::address_done() {
  decoding_ = false;
  if (acknowledged_) return;
  // Drops the read/write bit: bytes 0x50 and 0x51 both give address 0x28.
  const std::uint8_t address = byte_ >> 1;
  for (const I2cBusMember& m : members_)
    if (m.sda == sda_ && m.scl == scl_ && m.device->answers_to(address)) return;
  if (!reported_.insert(address).second) return;
  log_.protocol("no device at " + hex(address, 2) + " on " + nets_.user_name(sda_) + "/" +
                nets_.user_name(scl_) + "; on this bus: " + bus_parts(address));
}

// The parts on the two nets (either way round), and a hint when the address
// is half of one of theirs: the statements take the 8-bit form.
std::string I2cBusWatch::bus_parts(std::uint8_t address) const {
  std::string list, hint;
  for (const I2cBusMember& m : members_) {
    const bool same = m.sda == sda_ && m.scl == scl_;
    if (!same && !(m.sda == scl_ && m.scl == sda_)) continue;
    if (!list.empty()) list += ", ";
    list += m.device->bus_label();
    if (!same)
      list += " (its SDA on " + nets_.user_name(m.sda) + ", SCL on " + nets_.user_name(m.scl) +
              ": the other way round)";
    // The limit keeps the doubled address within 7 bits. If the program sent byte 0x50, address is
    // 0x28; a device at 0x50 then matches, and the hint suggests 0xA0. Only the first match gives
    // a hint.
    if (same && address < 0x40 && hint.empty() && m.device->answers_to(address << 1))
      hint =
          " (the I2C statements take the address in its 8-bit form, the 7-bit address "
          "shifted left: " +
          hex(address << 2, 2) + " for the device at " + hex(address << 1, 2) + ")";
  }
  return list.empty() ? "no I2C part on this bus" : list + hint;
}

}  // namespace sim
