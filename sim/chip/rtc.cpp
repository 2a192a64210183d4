#include "chip/rtc.hpp"

#include "chip/model_util.hpp"

namespace sim {

namespace {

// Widths of SEC, MIN, HOUR, DOM, DOW, DOY, MONTH, YEAR.
constexpr std::uint32_t kFieldMask[8] = {0x3F, 0x3F, 0x1F, 0x1F, 0x7, 0x1FF, 0xF, 0xFFF};
enum Field { kSec, kMin, kHour, kDom, kDow, kDoy, kMonth, kYear };

}  // namespace

Rtc::Rtc(IrqSink& irq, Log& log) : irq_(irq), log_(log) {
  reset();
}

void Rtc::reset() {
  ilr_ = ccr_ = ciir_ = amr_ = preint_ = prefrac_ = 0;
  update_irq();
}

std::uint32_t* Rtc::field(std::uint32_t offset) {
  if (offset % 4) return nullptr;
  if (offset >= SEC && offset <= YEAR) return &time_[(offset - SEC) / 4];
  if (offset >= ALSEC && offset <= ALYEAR) return &alarm_[(offset - ALSEC) / 4];
  return nullptr;
}

std::uint32_t Rtc::read(std::uint32_t offset, unsigned) {
  if (std::uint32_t* f = field(offset)) return *f;
  const auto& t = time_;
  switch (offset) {
    case ILR: return ilr_;
    case CTC: return 0;  // the prescaler does not run
    case CCR: return ccr_;
    case CIIR: return ciir_;
    case AMR: return amr_;
    case CTIME0: return t[kSec] | t[kMin] << 8 | t[kHour] << 16 | t[kDow] << 24;
    case CTIME1: return t[kDom] | t[kMonth] << 8 | t[kYear] << 16;
    case CTIME2: return t[kDoy];
    case PREINT: return preint_;
    case PREFRAC: return prefrac_;
  }
  log_.guest_error(reserved_access("RTC", false, offset));
  return 0;
}

void Rtc::write(std::uint32_t offset, std::uint32_t value, unsigned) {
  if (std::uint32_t* f = field(offset)) {
    *f = value & kFieldMask[(offset - (offset >= ALSEC ? ALSEC : SEC)) / 4];
    return;
  }
  switch (offset) {
    case ILR:
      ilr_ &= ~value;
      update_irq();
      return;
    case CCR:
      ccr_ = value & 0x1F;
      if (ccr_ & kCcrClkEn)
        log_.unimplemented("RTC: counting and its interrupts (the time stands still)");
      return;
    case CIIR: ciir_ = value & 0xFF; return;
    case AMR: amr_ = value & 0xFF; return;
    case PREINT: preint_ = value & 0x1FFF; return;
    case PREFRAC: prefrac_ = value & 0x7FFF; return;
    case CTC: log_.ignored_write(read_only("RTC", "CTC", value)); return;
    case CTIME0: log_.ignored_write(read_only("RTC", "CTIME0", value)); return;
    case CTIME1: log_.ignored_write(read_only("RTC", "CTIME1", value)); return;
    case CTIME2: log_.ignored_write(read_only("RTC", "CTIME2", value)); return;
  }
  log_.guest_error(reserved_access("RTC", true, offset));
}

void Rtc::update_irq() {
  irq_.set_source(vic_channel::kRtc, ilr_ != 0);
}

}  // namespace sim
