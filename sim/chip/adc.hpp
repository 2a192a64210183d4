// A/D converter (0xE0034000), as registers only for now.
//
// AD0CR (reset 0x00000001), AD0GDR and AD0INTEN (reset 0x100) store and read
// back within their fields; AD0DR0-7 and AD0STAT are read-only (writes are
// guest errors, ignored) and read 0. The AD0.0-7 pin functions are its
// inputs (their pads read 0 digitally, see pads.hpp). Not modelled yet: conversions. Starting
// one (START or BURST) is reported once; DONE then never rises.
#pragma once

#include <cstdint>

#include "chip/pads.hpp"
#include "core/log.hpp"
#include "core/peripheral.hpp"

namespace sim {

class Adc : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0xE0034000;
  enum Reg : std::uint32_t {
    AD0CR = 0x00,
    AD0GDR = 0x04,
    AD0INTEN = 0x0C,
    AD0DR0 = 0x10,
    AD0DR7 = 0x2C,
    AD0STAT = 0x30,
  };
  static constexpr std::uint32_t kCrMask = 0x0F2FFFFF;  // SEL..EDGE, reserved bits clear
  static constexpr std::uint32_t kCrBurst = 1u << 16, kCrStart = 7u << 24;

  Adc(Pads& pads, Log& log);

  std::string_view name() const override { return "ADC"; }
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
  void reset() override;
  ReadKind read_kind(std::uint32_t) const override { return ReadKind::Stable; }

 private:
  Log& log_;
  std::uint32_t cr_ = 1, gdr_ = 0, inten_ = 0x100;
};

}  // namespace sim
