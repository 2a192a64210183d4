// A decoded peripheral block that is not modelled yet (WDT, I2C0, SPI0,
// SSP, I2C1): every register reads 0 and ignores writes, and the first
// access is reported (once, in verbose mode), so that firmware using it is
// not silently fooled.
#pragma once

#include <cstdint>
#include <string>

#include "core/log.hpp"
#include "core/peripheral.hpp"

namespace sim {

class Unmodelled : public Peripheral {
 public:
  Unmodelled(std::string name, Log& log) : name_(std::move(name)), log_(log) {}

  std::string_view name() const override { return name_; }
  std::uint32_t read(std::uint32_t, unsigned) override {
    report();
    return 0;
  }
  void write(std::uint32_t, std::uint32_t, unsigned) override { report(); }
  void reset() override {}
  ReadKind read_kind(std::uint32_t) const override { return ReadKind::Stable; }

 private:
  void report() {
    if (reported_ || !log_.verbose()) return;  // no text built on the quiet path
    reported_ = true;
    log_.unimplemented(name_ + ": not modelled (registers read 0, writes are ignored)");
  }

  std::string name_;
  Log& log_;
  bool reported_ = false;
};

}  // namespace sim
