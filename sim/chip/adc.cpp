/*
 * Models the converter as one scheduled event per conversion. A control register write picks a
 * channel and starts it, the input is sampled at once, and the result is held back until the event
 * fires and finish() publishes it in the channel and global registers. In burst mode finish()
 * starts the next channel itself. The DONE flags in those registers drive the interrupt, so code
 * that changes them or the enables recomputes its level afterwards.
 */
#include "chip/adc.hpp"

#include <cmath>
#include <string>

#include "chip/model_util.hpp"

namespace sim {

using F = PinFunction;

namespace {

constexpr std::uint32_t kSelMask = 0xFF;
constexpr unsigned kClkdivShift = 8, kClksShift = 17, kStartShift = 24;
constexpr std::uint32_t kStartNow = 1;
constexpr std::uint32_t kResultShift = 6, kChnShift = 24;
constexpr std::uint32_t kGlobalInterrupt = 1u << 8;  // ADGINTEN
constexpr std::uint32_t kAdint = 1u << 16;

}  // namespace

Adc::Adc(const Config& config, Scheduler& sched, ClockTree& clocks, IrqSink& irq, Pads& pads,
         VoltageProbe probe, Log& log)
    : config_(config),
      sched_(sched),
      clocks_(clocks),
      irq_(irq),
      pads_(pads),
      probe_(std::move(probe)),
      log_(log) {
  for (F f : config_.inputs) pads_.claim_input(f);
  reset();
}

Adc::~Adc() {
  sched_.cancel(event_);
}

// Also run by the constructor. Channel 0 is selected but PDN is clear, so a start is refused until
// software powers the converter up. Clearing `reported_` lets each channel's warning appear again.
void Adc::reset() {
  sched_.cancel(event_);
  event_ = 0;
  cr_ = 1;
  gdr_ = 0;
  inten_ = 0x100;
  dr_.fill(0);
  reported_ = 0;
  update_irq();
}

// At 1.65 V the code is 512, giving 0x8000 after the shift. Lower resolutions clear low bits
// rather than rescale: with 3 bits the mask drops the low seven, so a code of 700 becomes 640.
std::uint32_t Adc::result_of(double volts, unsigned bits) {
  const double code = std::floor(volts / kReferenceVolts * 1024.0);
  const std::uint32_t ten = code <= 0 ? 0 : code >= 1023 ? 1023 : static_cast<std::uint32_t>(code);
  const std::uint32_t kept = ten & ~((1u << (10 - bits)) - 1);
  return kept << kResultShift;
}

unsigned Adc::bits() const {
  return 10 - ((cr_ >> kClksShift) & 7);
}

// CLKS = 0 takes 11 converter clocks (10 bits), each step one fewer.
Picos Adc::conversion_time() const {
  // With CLKS = 0 and CLKDIV = 3 this is 11 x 4 = 44 PCLK ticks. The time is fixed when the
  // conversion starts.
  const std::uint64_t clocks = bits() + 1;
  const std::uint64_t divider = ((cr_ >> kClkdivShift) & 0xFF) + 1;
  return time_of_ticks(clocks * divider, clocks_.pclk_hz());
}

void Adc::start(unsigned channel) {
  // One event serves the whole converter, so a start replaces any conversion still under way.
  sched_.cancel(event_);
  converting_ = channel;
  const F input = config_.inputs[channel];
  if (pads_.routed(input)) {
    // Voltage and resolution are both taken now; later changes to the pin or to CLKS do not affect
    // this result.
    sampled_ = result_of(probe_(pads_.home(input)), bits());
  } else {
    sampled_ = 0;
    if (!(reported_ & (1u << channel))) {
      reported_ |= 1u << channel;
      log_.guest_error(std::string(config_.name) + ": AD0." + std::to_string(channel) +
                       " converted while its pin is not in its analog function; the input "
                       "is not connected and reads 0");
    }
  }
  event_ = sched_.schedule_in(conversion_time(), [this] { finish(); });
}

void Adc::finish() {
  // Zero means idle, which is what a later AD0CR write tests before it starts a burst.
  event_ = 0;
  const unsigned ch = converting_;
  std::uint32_t& dr = dr_[ch];
  // The old DONE is read before it is overwritten: if still set, the previous result was never
  // collected and OVERRUN is raised. The channel and global registers track this separately, so
  // reading one does not clear the other.
  dr = sampled_ | kDone | ((dr & kDone) ? kOverrun : 0);
  gdr_ = sampled_ | (ch << kChnShift) | kDone | ((gdr_ & kDone) ? kOverrun : 0);
  update_irq();
  if (cr_ & kCrBurst) start(next_burst_channel(ch));
}

// Searches upwards from the channel after `after`, wrapping at 8 and trying `after` itself last.
// With channels 1 and 4 selected, 4 is followed by 1; a single selected channel repeats.
unsigned Adc::next_burst_channel(unsigned after) const {
  const std::uint32_t sel = cr_ & kSelMask;
  for (unsigned i = 1; i <= 8; ++i) {
    const unsigned ch = (after + i) % 8;
    if (sel & (1u << ch)) return ch;
  }
  return after;
}

std::uint32_t Adc::read(std::uint32_t offset, unsigned) {
  switch (offset) {
    case AD0CR: return cr_;
    case AD0GDR: {
      const std::uint32_t v = gdr_;
      gdr_ &= ~(kDone | kOverrun);
      update_irq();
      return v;
    }
    case AD0INTEN: return inten_;
    case AD0STAT: {
      std::uint32_t stat = 0;
      for (unsigned n = 0; n < 8; ++n) {
        if (dr_[n] & kDone) stat |= 1u << n;
        if (dr_[n] & kOverrun) stat |= 1u << (8 + n);
      }
      return stat | (irq_level() ? kAdint : 0);
    }
  }
  if (offset >= AD0DR0 && offset <= AD0DR7 && offset % 4 == 0) {
    std::uint32_t& dr = dr_[(offset - AD0DR0) / 4];
    const std::uint32_t v = dr;
    dr &= ~(kDone | kOverrun);
    update_irq();
    return v;
  }
  log_.guest_error(reserved_access(config_.name, false, offset));
  return 0;
}

void Adc::write(std::uint32_t offset, std::uint32_t value, unsigned) {
  switch (offset) {
    case AD0CR: {
      cr_ = value & kCrMask;
      gdr_ &= ~kDone;
      const std::uint32_t start_code = (cr_ >> kStartShift) & 7;
      const std::uint32_t sel = cr_ & kSelMask;
      // Leaving burst mode, or any write without BURST, abandons the running conversion and its
      // result is never published.
      if (!(cr_ & kCrBurst)) {
        sched_.cancel(event_);
        event_ = 0;
      }
      if (start_code > kStartNow)
        log_.unimplemented(std::string(config_.name) +
                           ": conversion started by a pin or match edge (START 010-111)");
      // A burst already running is not restarted by a write; its new channel selection applies
      // when the current conversion finishes. A software start always begins anew, as the event
      // was cancelled above.
      const bool wants = (cr_ & kCrBurst) ? event_ == 0 : start_code == kStartNow;
      if (wants && sel != 0) {
        if (!(cr_ & kCrPdn)) {
          log_.guest_error(std::string(config_.name) + ": conversion started while powered down");
        } else {
          start(static_cast<unsigned>(__builtin_ctz(sel)));
        }
      }
      update_irq();
      return;
    }
    case AD0GDR: log_.ignored_write(read_only(config_.name, "AD0GDR", value)); return;
    case AD0INTEN:
      inten_ = value & 0x1FF;
      update_irq();
      return;
    case AD0STAT: log_.ignored_write(read_only(config_.name, "AD0STAT", value)); return;
  }
  if (offset >= AD0DR0 && offset <= AD0DR7 && offset % 4 == 0) {
    log_.ignored_write(
        read_only(config_.name, "AD0DR" + std::to_string((offset - AD0DR0) / 4), value));
    return;
  }
  log_.guest_error(reserved_access(config_.name, true, offset));
}

// The level is derived from the flags each time, so the interrupt holds until every enabled DONE
// has been cleared.
bool Adc::irq_level() const {
  for (unsigned n = 0; n < 8; ++n)
    if ((inten_ & (1u << n)) && (dr_[n] & kDone)) return true;
  return (inten_ & kGlobalInterrupt) && (gdr_ & kDone);
}

void Adc::update_irq() {
  irq_.set_source(config_.channel, irq_level());
}

}  // namespace sim
