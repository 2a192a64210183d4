#include "chip/timer.hpp"

#include <algorithm>
#include <string>

namespace sim {

using F = PinFunction;

namespace {

constexpr std::uint32_t kEmcShift = 4;
unsigned emc_of(std::uint32_t emr, unsigned n) {
  return (emr >> (kEmcShift + 2 * n)) & 3;
}
enum Emc : unsigned { kEmcNothing = 0, kEmcClear = 1, kEmcSet = 2, kEmcToggle = 3 };

}  // namespace

Timer::Timer(const Config& config, Scheduler& sched, ClockTree& clocks, IrqSink& irq, Pads& pads,
             Log& log)
    : config_(config),
      sched_(sched),
      clocks_(clocks),
      irq_(irq),
      pads_(pads),
      log_(log),
      mask_(config.wide ? 0xFFFFFFFFu : 0xFFFFu),
      clock_sub_(clocks, [this] { on_clock_change(); }) {
  for (F f : config_.mat)
    if (f != F::Reserved) pads_.claim_output(f, false);
  for (unsigned n = 0; n < 4; ++n) {
    if (config_.cap[n] == F::Reserved) continue;
    pads_.claim_input(config_.cap[n]);
    pads_.watch_input(config_.cap[n], [this, n](bool level) { on_cap_edge(n, level); });
  }
  reset();
}

Timer::~Timer() {
  sched_.cancel(event_);
  sched_.cancel(rebase_event_);
}

void Timer::reset() {
  sched_.cancel(event_);
  sched_.cancel(rebase_event_);
  event_ = rebase_event_ = 0;
  ir_ = tcr_ = tc_ = pr_ = pc_ = mcr_ = ccr_ = emr_ = ctcr_ = pwmcon_ = pwm_level_ = 0;
  mr_.fill(0);
  cr_.fill(0);
  epoch_ = sched_.now();
  base_tick_ = 0;
  drive_match_outputs();
  update_irq();
}

// --- counting ---------------------------------------------------------------

bool Timer::counting() const {
  return (tcr_ & kTcrEnable) && !(tcr_ & kTcrReset) && (ctcr_ & 3) == 0;
}

std::uint64_t Timer::tick_at(Picos t) const {
  return ticks_in(t - epoch_, clocks_.pclk_hz());
}

Timer::Count Timer::current() const {
  const std::uint64_t now_tick = tick_at(sched_.now());
  if (!counting() || now_tick <= base_tick_) return {tc_, pc_};
  return advanced(now_tick - base_tick_);
}

void Timer::settle() {
  const Count c = current();
  tc_ = c.tc;
  pc_ = c.pc;
  base_tick_ = tick_at(sched_.now());
}

// PCLKs from the held state until TC next increments.
std::uint64_t Timer::ticks_to_increment() const {
  return static_cast<std::uint64_t>((pr_ - pc_) & mask_) + 1;
}

Timer::Count Timer::advanced(std::uint64_t ticks) const {
  const std::uint64_t first = ticks_to_increment();
  if (ticks < first) return {tc_, static_cast<std::uint32_t>((pc_ + ticks) & mask_)};
  const std::uint64_t period = std::uint64_t{pr_} + 1;
  const std::uint64_t rest = ticks - first;
  return {tc_after(1 + rest / period), static_cast<std::uint32_t>(rest % period)};
}

namespace {

// The reset-on-match values that shape the TC sequence from `tc`: the first
// one counting reaches (R1, if any at or above tc) and the smallest (Rmin),
// which bounds every cycle after the first return to 0.
struct ResetBounds {
  std::uint64_t first = ~std::uint64_t{0}, min = ~std::uint64_t{0};
  bool any() const { return min != ~std::uint64_t{0}; }
  bool first_found() const { return first != ~std::uint64_t{0}; }
};

ResetBounds reset_bounds(std::uint32_t mcr, const std::array<std::uint32_t, 4>& mr,
                         std::uint32_t tc) {
  ResetBounds b;
  for (unsigned n = 0; n < 4; ++n) {
    if (!(mcr & Timer::mcr_reset(n))) continue;
    b.min = std::min<std::uint64_t>(b.min, mr[n]);
    if (mr[n] >= tc) b.first = std::min<std::uint64_t>(b.first, mr[n]);
  }
  return b;
}

}  // namespace

// TC after `k` increments from tc_: counting up to the first reset value (or
// the top of the counter), then 0, then cycles bounded by the smallest reset
// value (or the full range).
std::uint32_t Timer::tc_after(std::uint64_t k) const {
  const ResetBounds b = reset_bounds(mcr_, mr_, tc_);
  const std::uint64_t top = b.first_found() ? b.first : mask_;
  if (k <= top - tc_) return static_cast<std::uint32_t>(tc_ + k);
  const std::uint64_t after_zero = k - (top - tc_ + 1);
  const std::uint64_t cycle = b.any() ? b.min + 1 : std::uint64_t{mask_} + 1;
  return static_cast<std::uint32_t>(after_zero % cycle);
}

// Increments from tc_ until counting brings TC to `value`, or kNone.
std::uint64_t Timer::increments_to(std::uint32_t value) const {
  const ResetBounds b = reset_bounds(mcr_, mr_, tc_);
  const std::uint64_t top = b.first_found() ? b.first : mask_;
  if (value > tc_ && value <= top) return value - tc_;
  const std::uint64_t to_zero = top - tc_ + 1;
  if (b.any() && value > b.min) return kNone;
  return to_zero + value;
}

// --- matches ----------------------------------------------------------------

// A PWM output falls when counting brings TC back to 0 (and rises again at
// once if its MR is 0): that instant matters while one of them would change.
bool Timer::zero_matters() const {
  for (unsigned n = 0; n < 4; ++n) {
    if (!(pwmcon_ & (1u << n))) continue;
    const bool high = pwm_level_ & (1u << n);
    if (high != (mr_[n] == 0)) return true;
  }
  return false;
}

bool Timer::match_matters(unsigned n) const {
  if ((mcr_ & mcr_interrupt(n)) && !(ir_ & (1u << n))) return true;
  if (mcr_ & mcr_stop(n)) return true;
  if (pwmcon_ & (1u << n)) return !(pwm_level_ & (1u << n));  // its output rises
  const bool em = emr_ & (1u << n);
  switch (emc_of(emr_, n)) {
    case kEmcClear: return em;
    case kEmcSet: return !em;
    case kEmcToggle: return true;
  }
  return false;
}

void Timer::schedule_next() {
  settle();
  schedule_from_held();
}

// From the held count on, which may lie before now: after a match it is the
// count at the match's tick, so a match on the very next count (due one PCLK
// after this one's effects) is not skipped.
void Timer::schedule_from_held() {
  sched_.cancel(event_);
  event_ = 0;
  if (!counting() || clocks_.stopped()) return;
  std::uint64_t k = kNone;
  for (unsigned n = 0; n < 4; ++n)
    if (match_matters(n)) k = std::min(k, increments_to(mr_[n]));
  if (zero_matters()) k = std::min(k, increments_to(0));
  if (k == kNone) return;
  const std::uint64_t period = std::uint64_t{pr_} + 1;
  const Wide tick = Wide{base_tick_} + ticks_to_increment() + Wide{k - 1} * period;
  const Wide due_tick = tick + 1;  // effects show one PCLK after TC reaches MRn
  const Wide due =
      Wide{epoch_} + (due_tick * kPicosPerSecond + clocks_.pclk_hz() - 1) / clocks_.pclk_hz();
  if (due >= Wide{kNever}) return;
  event_tick_ = static_cast<std::uint64_t>(tick);
  event_ = sched_.schedule(static_cast<Picos>(due), [this] { on_match(); });
}

void Timer::on_match() {
  event_ = 0;
  // State at the tick TC reached the match value, then the effects.
  if (event_tick_ > base_tick_) {
    const Count c = advanced(event_tick_ - base_tick_);
    tc_ = c.tc;
    pc_ = c.pc;
  }
  base_tick_ = event_tick_;
  apply_matches(tc_);
  schedule_from_held();
}

// The effects of counting bringing TC to `value`.
void Timer::apply_matches(std::uint32_t value) {
  if (value == 0) pwm_level_ = 0;  // a new PWM cycle: every output low
  for (unsigned n = 0; n < 4; ++n) {
    if (mr_[n] != value) continue;
    if (mcr_ & mcr_interrupt(n)) ir_ |= 1u << n;
    if (mcr_ & mcr_stop(n)) {
      tcr_ &= ~kTcrEnable;
      pc_ = 0;
    }
    apply_emr_action(n);
    if (pwmcon_ & (1u << n)) pwm_level_ |= 1u << n;
  }
  drive_match_outputs();
  update_irq();
}

// --- capture inputs -----------------------------------------------------------

void Timer::on_cap_edge(unsigned input, bool level) {
  const std::uint32_t bits = ccr_ >> (3 * input);
  if (bits & (level ? 1u : 2u)) {
    cr_[input] = current().tc;
    if (bits & 4u) {
      ir_ |= 1u << (4 + input);
      update_irq();
    }
  }
  const unsigned edges = ctcr_ & 3;  // 1 rising, 2 falling, 3 both
  if (counter_mode() && ((ctcr_ >> 2) & 3) == input && (edges & (level ? 1u : 2u))) count_edge();
}

// One counted edge: TC steps (to 0 after a reset-on-match value) and the
// match effects of the new value follow.
void Timer::count_edge() {
  if (!(tcr_ & kTcrEnable) || (tcr_ & kTcrReset)) return;
  bool reset = false;
  for (unsigned n = 0; n < 4; ++n) reset |= (mcr_ & mcr_reset(n)) && mr_[n] == tc_;
  tc_ = reset ? 0 : (tc_ + 1) & mask_;
  apply_matches(tc_);
}

void Timer::apply_emr_action(unsigned n) {
  const std::uint32_t bit = 1u << n;
  switch (emc_of(emr_, n)) {
    case kEmcClear: emr_ &= ~bit; break;
    case kEmcSet: emr_ |= bit; break;
    case kEmcToggle: emr_ ^= bit; break;
  }
}

// Each MATn.x pin shows its PWM output in PWM mode, else its EMn bit.
void Timer::drive_match_outputs() {
  const std::uint32_t levels = (pwm_level_ & pwmcon_) | (emr_ & ~pwmcon_);
  for (unsigned n = 0; n < 4; ++n)
    if (config_.mat[n] != F::Reserved) pads_.set_output(config_.mat[n], levels & (1u << n));
}

// --- clock changes ----------------------------------------------------------

// Runs with the old PCLK still in force: settle at the old rate, start a new
// grid now, and reschedule once the new rate is readable.
void Timer::on_clock_change() {
  settle();
  epoch_ = sched_.now();
  base_tick_ = 0;
  sched_.cancel(event_);
  event_ = 0;
  if (rebase_event_ == 0)
    rebase_event_ = sched_.schedule(sched_.now(), [this] {
      rebase_event_ = 0;
      schedule_next();
    });
}

// --- registers ----------------------------------------------------------------

std::uint32_t Timer::read(std::uint32_t offset, unsigned) {
  switch (offset) {
    case IR: return ir_;
    case TCR: return tcr_;
    case TC: return current().tc;
    case PR: return pr_;
    case PC: return current().pc;
    case MCR: return mcr_;
    case MR0:
    case MR1:
    case MR2:
    case MR3: return mr_[(offset - MR0) / 4];
    case CCR: return ccr_;
    case CR0:
    case CR1:
    case CR2:
    case CR3: return cr_[(offset - CR0) / 4];
    case EMR: return emr_;
    case CTCR: return ctcr_;
    case PWMCON: return pwmcon_;
  }
  log_.guest_error(reserved_access(config_.name, false, offset));
  return 0;
}

void Timer::write(std::uint32_t offset, std::uint32_t value, unsigned) {
  // Every change below alters the counting from now on: bring the count up
  // to now under the old settings first.
  settle();
  switch (offset) {
    case IR:
      ir_ &= ~value;
      update_irq();
      break;
    case TCR:
      tcr_ = value & (kTcrEnable | kTcrReset);
      if (tcr_ & kTcrReset) tc_ = pc_ = 0;
      break;
    case TC: tc_ = value & mask_; break;
    case PR: pr_ = value & mask_; break;
    case PC: pc_ = value & mask_; break;
    case MCR: mcr_ = value & 0xFFF; break;
    case MR0:
    case MR1:
    case MR2:
    case MR3: mr_[(offset - MR0) / 4] = value & mask_; break;
    case CCR: ccr_ = value & 0xFFF; break;
    case CR0:
    case CR1:
    case CR2:
    case CR3:
      log_.ignored_write(read_only(config_.name, "CR" + std::to_string((offset - CR0) / 4), value));
      return;
    case EMR:
      emr_ = value & 0xFFF;
      drive_match_outputs();
      break;
    case CTCR:
      ctcr_ = value & 0xF;
      check_counter_input();
      break;
    case PWMCON:
      pwmcon_ = value & 0xF;
      pwm_level_ &= pwmcon_;  // an output entering PWM mode starts low
      drive_match_outputs();
      break;
    default: log_.guest_error(reserved_access(config_.name, true, offset)); return;
  }
  schedule_next();
}

void Timer::update_irq() {
  irq_.set_source(config_.channel, ir_ != 0);
}

void Timer::check_counter_input() {
  if (!counter_mode() || config_.cap[(ctcr_ >> 2) & 3] != F::Reserved) return;
  log_.guest_error(std::string(config_.name) + ": counter mode on CAP input " +
                   std::to_string((ctcr_ >> 2) & 3) +
                   ", which this chip does not bring out: nothing is counted");
}

}  // namespace sim
