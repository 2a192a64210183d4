// Pin connect block (PINSEL0 at offset 0, PINSEL1 at 4).
//
// Two bits per pin choose its function (pads.hpp has the table). Selecting a
// code that the pin does not have is a guest error; the pin is then left
// undriven. Nothing else lives in this block: other offsets are reserved.
#pragma once

#include <cstdint>

#include "chip/pads.hpp"
#include "core/log.hpp"
#include "core/peripheral.hpp"

namespace sim {

class PinConnect : public Peripheral {
 public:
  enum Reg : std::uint32_t { PINSEL0 = 0x00, PINSEL1 = 0x04 };

  PinConnect(Pads& pads, Log& log);

  std::string_view name() const override { return "pin connect"; }
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
  void reset() override;
  ReadKind read_kind(std::uint32_t) const override { return ReadKind::Stable; }

 private:
  void apply(unsigned first_pin, std::uint32_t old_value, std::uint32_t value);

  Pads& pads_;
  Log& log_;
  std::uint32_t pinsel_[2] = {0, 0};
};

}  // namespace sim
