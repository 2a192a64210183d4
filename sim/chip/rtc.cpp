/*
 * Computes the time from a settled instant: time_ and ctc_ hold the counters as of anchor_, and
 * reads add the whole ticks elapsed since. Register writes and set_time() first call settle(),
 * which folds those ticks in at the old rate, and then, where the search is affected,
 * schedule_next(). The single pending event ends in on_event(), which sets the flags, searches
 * again and updates the interrupt line.
 */
#include "chip/rtc.hpp"

namespace sim {

namespace {

using rtc::kDom;
using rtc::kDow;
using rtc::kDoy;
using rtc::kHour;
using rtc::kMin;
using rtc::kMonth;
using rtc::kSec;
using rtc::kYear;

// How far ahead the alarm and increment searches look before looking again.
constexpr std::uint64_t kSearchHorizon = 2ull * 366 * 86400;

}  // namespace

Rtc::Rtc(unsigned channel, Scheduler& sched, ClockTree& clocks, IrqSink& irq, Log& log)
    : channel_(channel),
      sched_(sched),
      clocks_(clocks),
      irq_(irq),
      log_(log),
      clock_sub_(clocks, [this] { on_clock_change(); }) {
  anchor_ = sched_.now();
  update_irq();
}

Rtc::~Rtc() {
  // The pending callback captures this, so it must not outlive the object.
  sched_.cancel(event_);
}

Rtc::Rate Rtc::rate() const {
  if ((ccr_ & kCcrClkEn) == 0 || (ccr_ & kCcrCtcRst) != 0) return {0, 1};
  if (ccr_ & kCcrClkSrc32k) return {kTicksPerSecond, kPicosPerSecond};
  // With a PCLK of 15 MHz, PREINT = 456 and PREFRAC = 25024 give 457 x 32768 + 25024 = 15,000,000
  // PCLKs, exactly one second.
  const Wide pclks_per_second = static_cast<Wide>(preint_ + 1) * kTicksPerSecond + prefrac_;
  return {static_cast<Wide>(kTicksPerSecond) * clocks_.pclk_hz(),
          pclks_per_second * kPicosPerSecond};
}

std::uint64_t Rtc::ticks_since_anchor(Picos now) const {
  const Rate r = rate();
  if (r.ticks == 0 || now <= anchor_) return 0;
  // The product needs Wide: one second of picoseconds times 32768 x 15 MHz is about 4.9e23, beyond
  // 64 bits.
  return static_cast<std::uint64_t>(static_cast<Wide>(now - anchor_) * r.ticks / r.per_picos);
}

Picos Rtc::time_of_tick(std::uint64_t ticks) const {
  const Rate r = rate();
  if (r.ticks == 0) return kNever;
  // Rounds up, so that ticks_since_anchor() at the returned time already counts this tick. The
  // oscillator's first tick falls at 30,517,578.125 ps; rounded down, the event would run with 0
  // ticks elapsed.
  const Wide dt = (static_cast<Wide>(ticks) * r.per_picos + r.ticks - 1) / r.ticks;
  const Wide t = anchor_ + dt;
  return t >= kNever ? kNever : static_cast<Picos>(t);
}

void Rtc::current(rtc::Counters& c, std::uint32_t& ctc) const {
  // With ctc_ = 32000 and 1000 ticks elapsed, the total of 33000 is one second and a CTC of 232.
  const std::uint64_t total = ctc_ + ticks_since_anchor(sched_.now());
  c = time_;
  rtc::advance(c, total / kTicksPerSecond);
  ctc = static_cast<std::uint32_t>(total % kTicksPerSecond);
}

// Moves the anchor to now, on the tick grid: the partial tick carries over.
void Rtc::settle() {
  const Picos now = sched_.now();
  const std::uint64_t ticks = ticks_since_anchor(now);
  const Picos on_grid = ticks == 0 ? anchor_ : time_of_tick(ticks);
  const std::uint64_t total = ctc_ + ticks;
  rtc::advance(time_, total / kTicksPerSecond);
  ctc_ = static_cast<std::uint32_t>(total % kTicksPerSecond);
  // While nothing counts the anchor follows now, so that stopped time is not counted once the
  // clock runs again.
  anchor_ = rate().ticks == 0 ? now : on_grid;
}

void Rtc::set_time(const rtc::Counters& c, Picos into_second) {
  settle();
  for (int f = 0; f < rtc::kFieldCount; ++f) time_[f] = c[f] & rtc::kFieldMask[f];
  ctc_ = 0;
  const Picos now = sched_.now();
  // Moving the anchor back makes the part of the second already gone count as elapsed ticks; min()
  // keeps it from going below time 0.
  anchor_ = now - std::min(now, into_second % kPicosPerSecond);
  schedule_next();
}

rtc::Counters Rtc::time() const {
  rtc::Counters c;
  std::uint32_t ctc;
  current(c, ctc);
  return c;
}

// One event: the next tick that sets a flag (alarm or increment), or the
// end of the search horizon, whichever comes first.
void Rtc::schedule_next() {
  sched_.cancel(event_);
  event_ = 0;
  if (rate().ticks == 0) return;
  // With ctc_ = 768 and a flag due at the third seconds tick, the event is 32000 + 2 x 32768 =
  // 97536 ticks after the anchor. Both searches answer at least 1, so seconds - 1 cannot wrap.
  const std::uint64_t to_second = kTicksPerSecond - ctc_;  // ticks to the next seconds tick
  std::uint64_t seconds = kSearchHorizon;
  if (auto a = rtc::ticks_to_alarm(time_, alarm_, amr_, kSearchHorizon)) seconds = *a;
  if (auto i = rtc::ticks_to_increment(time_, ciir_, kSearchHorizon))
    seconds = std::min(seconds, *i);
  const Picos when = time_of_tick(to_second + (seconds - 1) * kTicksPerSecond);
  if (when == kNever) return;
  event_ = sched_.schedule(when, [this] { on_event(); });
}

void Rtc::on_event() {
  event_ = 0;
  rtc::Counters before = time_;
  // Must be worked out before settle(), which moves the anchor and folds these seconds into time_.
  const std::uint64_t seconds = (ctc_ + ticks_since_anchor(sched_.now())) / kTicksPerSecond;
  settle();
  if (ctc_ == 0 && seconds > 0) {  // on a seconds tick: what did it change?
    // Replays only the last second to learn which fields it changed: 60 seconds from 12:00:00,
    // before becomes 12:00:59 and tick() reports the minute. At the end of the horizon neither
    // flag need be due, and the search just starts again.
    rtc::advance(before, seconds - 1);
    if (rtc::tick(before) & ciir_) ilr_ |= kIlrCif;
    if (rtc::alarm_matches(time_, alarm_, amr_)) ilr_ |= kIlrAlf;
  }
  schedule_next();
  update_irq();
}

void Rtc::on_clock_change() {
  if (ccr_ & kCcrClkSrc32k) return;  // the oscillator does not care
  settle();
  sched_.cancel(event_);
  // The search is left to an event at the current time instead of running inside the clock
  // callback. Keeping its id in event_ lets a later schedule_next() replace it.
  event_ = sched_.schedule(sched_.now(), [this] { schedule_next(); });
}

Peripheral::ReadKind Rtc::read_kind(std::uint32_t offset) const {
  if (offset == CTC || (offset >= CTIME0 && offset <= YEAR)) return ReadKind::TimeVarying;
  // ILR counts as stable because it changes only in on_event() and on a write.
  return ReadKind::Stable;
}

// Relies on the registers from SEC and from ALSEC lying in the index order of rtc::Counters.
// Answers null for a misaligned offset or one outside both ranges.
std::uint32_t* Rtc::field(std::uint32_t offset) {
  if (offset % 4) return nullptr;
  if (offset >= SEC && offset <= YEAR) return &time_[(offset - SEC) / 4];
  if (offset >= ALSEC && offset <= ALYEAR) return &alarm_[(offset - ALSEC) / 4];
  return nullptr;
}

std::uint32_t Rtc::read(std::uint32_t offset, unsigned) {
  rtc::Counters t;
  std::uint32_t ctc;
  current(t, ctc);
  if (offset % 4 == 0 && offset >= SEC && offset <= YEAR) return t[(offset - SEC) / 4];
  if (offset % 4 == 0 && offset >= ALSEC && offset <= ALYEAR) return alarm_[(offset - ALSEC) / 4];
  switch (offset) {
    case ILR: return ilr_;
    case CTC: return ctc << 1;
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
  // Must come before the switch: a new CCR, PREINT or PREFRAC would otherwise be applied to time
  // that has already passed.
  settle();
  if (std::uint32_t* f = field(offset)) {
    *f = value & rtc::kFieldMask[(offset - (offset >= ALSEC ? ALSEC : SEC)) / 4];
    schedule_next();
    return;
  }
  switch (offset) {
    case ILR:
      ilr_ &= ~value;
      update_irq();
      return;
    case CCR:
      ccr_ = value & 0x1F;
      // Drops the partial second after settle() has counted the whole ones; rate() is zero while
      // the bit is set, which holds the CTC there.
      if (ccr_ & kCcrCtcRst) ctc_ = 0;
      if (ccr_ & 0x0C) log_.guest_error("RTC: CCR test bits 3:2 set (write 0)");
      break;
    case CIIR: ciir_ = value & 0xFF; break;
    case AMR: amr_ = value & 0xFF; break;
    case PREINT: preint_ = value & 0x1FFF; break;
    case PREFRAC: prefrac_ = value & 0x7FFF; break;
    case CTC: log_.ignored_write(read_only("RTC", "CTC", value)); return;
    case CTIME0: log_.ignored_write(read_only("RTC", "CTIME0", value)); return;
    case CTIME1: log_.ignored_write(read_only("RTC", "CTIME1", value)); return;
    case CTIME2: log_.ignored_write(read_only("RTC", "CTIME2", value)); return;
    default: log_.guest_error(reserved_access("RTC", true, offset)); return;
  }
  schedule_next();
}

void Rtc::update_irq() {
  irq_.set_source(channel_, ilr_ != 0);
}

}  // namespace sim
