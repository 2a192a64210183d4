#include "chip/adc.hpp"

#include <string>

#include "chip/model_util.hpp"

namespace sim {

Adc::Adc(Pads& pads, Log& log) : log_(log) {
  for (auto f : {PinFunction::Ad0_0, PinFunction::Ad0_1, PinFunction::Ad0_2, PinFunction::Ad0_3,
                 PinFunction::Ad0_4, PinFunction::Ad0_5, PinFunction::Ad0_6, PinFunction::Ad0_7})
    pads.claim_input(f);
  reset();
}

void Adc::reset() {
  cr_ = 1;
  gdr_ = 0;
  inten_ = 0x100;
}

std::uint32_t Adc::read(std::uint32_t offset, unsigned) {
  switch (offset) {
    case AD0CR: return cr_;
    case AD0GDR: return gdr_;
    case AD0INTEN: return inten_;
    case AD0STAT: return 0;
  }
  if (offset >= AD0DR0 && offset <= AD0DR7 && offset % 4 == 0) return 0;
  log_.guest_error(reserved_access("ADC", false, offset));
  return 0;
}

void Adc::write(std::uint32_t offset, std::uint32_t value, unsigned) {
  switch (offset) {
    case AD0CR:
      cr_ = value & kCrMask;
      if (cr_ & (kCrBurst | kCrStart)) log_.unimplemented("ADC: conversions (DONE never rises)");
      return;
    case AD0GDR: gdr_ = value & 0xC700FFC0; return;
    case AD0INTEN: inten_ = value & 0x1FF; return;
    case AD0STAT: log_.ignored_write(read_only("ADC", "AD0STAT", value)); return;
  }
  if (offset >= AD0DR0 && offset <= AD0DR7 && offset % 4 == 0) {
    log_.ignored_write(read_only("ADC", "AD0DR" + std::to_string((offset - AD0DR0) / 4), value));
    return;
  }
  log_.guest_error(reserved_access("ADC", true, offset));
}

}  // namespace sim
