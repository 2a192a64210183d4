#include "chip/uart.hpp"

#include <string>
#include <utility>

namespace sim {

namespace {

constexpr unsigned kTriggerLevels[4] = {1, 4, 8, 14};

std::uint32_t mulval(std::uint32_t fdr) {
  return (fdr >> 4) & 0xF;
}
std::uint32_t divaddval(std::uint32_t fdr) {
  return fdr & 0xF;
}
// FDR asks for a fraction the divider cannot give: it is then ignored.
bool bad_fraction(std::uint32_t fdr) {
  return divaddval(fdr) != 0 && (mulval(fdr) == 0 || divaddval(fdr) >= mulval(fdr));
}

unsigned data_bits(std::uint32_t lcr) {
  return 5 + (lcr & 3);
}

// A FIFO entry keeps its character's PE, FE and BI in its high byte.
constexpr unsigned kErrorShift = 8;
constexpr std::uint16_t kRxErrors = (Uart::kLsrPe | Uart::kLsrFe | Uart::kLsrBi) << kErrorShift;

}  // namespace

Uart::Uart(const Config& config, Scheduler& sched, ClockTree& clocks, IrqSink& irq, Pads& pads,
           Log& log)
    : config_(config),
      sched_(sched),
      clocks_(clocks),
      irq_(irq),
      pads_(pads),
      log_(log),
      pclk_listener_(clocks, [this] { on_pclk_change(); }) {
  pads_.claim_output(config_.txd, true);
  pads_.set_late_output(config_.txd, [this] { catch_up(); });
  pads_.claim_input(config_.rxd);
  pads_.watch_input(config_.rxd, [this](bool level) { on_rxd(level); });
  if (has_modem()) claim_modem_lines();
  reset();
}

Uart::~Uart() {
  pads_.set_late_output(config_.txd, nullptr);
  pads_.watch_input(config_.rxd, nullptr);
  if (has_modem())
    for (PinFunction f : {config_.cts, config_.dsr, config_.dcd, config_.ri})
      pads_.watch_input(f, nullptr);
  cancel(tx_event_);
  cancel(thre_event_);
  cancel(cti_event_);
  cancel(rx_event_);
}

void Uart::cancel(Scheduler::Id& id) {
  sched_.cancel(id);
  id = 0;
}

void Uart::reset() {
  cancel(tx_event_);
  cancel(thre_event_);
  cancel(cti_event_);
  cancel(rx_event_);
  rx_state_ = RxState::Idle;
  rx_edges_.clear();
  ier_ = lcr_ = dlm_ = scr_ = acr_ = 0;
  dll_ = 1;
  fdr_ = 0x10;
  ter_ = kTerTxen;
  fifo_enabled_ = false;
  trigger_ = 1;
  rx_.clear();
  tx_.clear();
  overrun_ = tx_busy_ = late_ = false;
  thre_pending_ = held_two_ = cti_pending_ = false;
  thre_due_ = kNever;
  mcr_ = msr_changes_ = 0;
  if (has_modem()) drive_modem_outputs();
  set_txd(true);
  update_irq();
}

// --- timing -----------------------------------------------------------------

// Half a bit is 8 x divisor x (MULVAL + DIVADDVAL) / MULVAL PCLKs: counted
// in MULVALths of a PCLK cycle (sub-ticks), a whole number. Divisor 0 acts as
// 1; a fraction FDR cannot give (DIVADDVAL 0, MULVAL 0 or DIVADDVAL >=
// MULVAL) is no fraction.
Uart::Divider Uart::divider() const {
  const std::uint32_t divisor = latch() ? latch() : 1;
  if (divaddval(fdr_) == 0 || bad_fraction(fdr_)) return {Wide{8} * divisor, 1};
  return {Wide{8} * divisor * (mulval(fdr_) + divaddval(fdr_)), mulval(fdr_)};
}

// A bit is two half bits of divider() (LCR bits 5:4 choose odd, even,
// forced 1 or forced 0 parity).
SerialFormat Uart::format() const {
  const Divider d = divider();
  SerialFormat f;
  f.half_bit_num = d.half_bit_sub_ticks * kPicosPerSecond;
  f.half_bit_den = Wide{d.sub_ticks_per_pclk} * clocks_.pclk_hz();
  f.data_bits = data_bits(lcr_);
  constexpr Parity kParity[4] = {Parity::Odd, Parity::Even, Parity::Mark, Parity::Space};
  f.parity = lcr_ & kLcrParity ? kParity[(lcr_ >> 4) & 3] : Parity::None;
  f.stop_half_bits = !(lcr_ & kLcrStop2) ? 2 : f.data_bits == 5 ? 3 : 4;
  return f;
}

// When `half_bits` from the current frame's start fall, at the PCLK of now.
Picos Uart::frame_time_at(unsigned half_bits) const {
  const Frame& f = frame_;
  const Wide target = (Wide{f.base} + half_bits) * f.sub_ticks;
  const Wide ahead = target > f.done ? target - f.done : 0;
  return f.origin +
         static_cast<Picos>(ahead * kPicosPerSecond / (Wide{f.per_pclk} * clocks_.pclk_hz()));
}

// Called with the old PCLK still in force: settle the frame's progress at
// the old rate, then time the rest of it at the new one (which the clock
// tree sets once every listener has run).
void Uart::on_pclk_change() {
  if (!tx_busy_) return;
  Frame& f = frame_;
  f.done += Wide{sched_.now() - f.origin} * f.per_pclk * clocks_.pclk_hz() / kPicosPerSecond;
  f.origin = sched_.now();
  cancel(tx_event_);
  tx_event_ = sched_.schedule(sched_.now(), [this] { on_tx_edge(); });
}

// --- registers ----------------------------------------------------------------

std::uint32_t Uart::lsr() const {
  std::uint32_t v = 0;
  if (rx_.count) v |= kLsrRdr;
  if (overrun_) v |= kLsrOe;
  v |= (rx_.top() & kRxErrors) >> kErrorShift;
  if (rx_.any(kRxErrors)) v |= kLsrRxfe;
  if (tx_.count == 0) v |= kLsrThre;
  if (tx_.count == 0 && !tx_busy_) v |= kLsrTemt;
  return v;
}

std::uint32_t Uart::iir() const {
  const std::uint32_t fifos = fifo_enabled_ ? kIirFifos : 0;
  const bool rda = fifo_enabled_ ? rx_.count >= trigger_ : rx_.count > 0;
  if ((ier_ & kIerRls) && line_error()) return fifos | kIirRls;
  if ((ier_ & kIerRda) && rda) return fifos | kIirRda;
  if ((ier_ & kIerRda) && cti_pending_) return fifos | kIirCti;
  if ((ier_ & kIerThre) && thre_pending_) return fifos | kIirThre;
  if ((ier_ & kIerMsi) && msr_changes_) return fifos | kIirModem;
  return fifos | kIirNone;
}

Peripheral::ReadKind Uart::read_kind(std::uint32_t offset) const {
  switch (offset) {
    case RBR: return lcr_ & kLcrDlab ? ReadKind::Stable : ReadKind::SideEffect;
    case IIR: return ReadKind::SideEffect;
    case MSR: return has_modem() && msr_changes_ ? ReadKind::SideEffect : ReadKind::Stable;
    case LSR: return line_error() ? ReadKind::SideEffect : ReadKind::Stable;
  }
  return ReadKind::Stable;
}

std::uint32_t Uart::read(std::uint32_t offset, unsigned) {
  switch (offset) {
    case RBR: return lcr_ & kLcrDlab ? dll_ : read_rbr();
    case IER: return lcr_ & kLcrDlab ? dlm_ : ier_;
    case IIR: {
      const std::uint32_t v = iir();
      if ((v & 0xF) == kIirThre) {
        thre_pending_ = false;
        update_irq();
      }
      return v;
    }
    case LCR: return lcr_;
    case LSR: {
      const std::uint32_t v = lsr();
      if (line_error()) {
        overrun_ = false;
        if (rx_.count) rx_.top() &= static_cast<std::uint16_t>(~kRxErrors);
        update_irq();
      }
      return v;
    }
    case SCR: return scr_;
    case ACR: return acr_;
    case FDR: return fdr_;
    case TER: return ter_;
    case MCR:
      if (has_modem()) return mcr_;
      break;
    case MSR:
      if (has_modem()) return read_msr();
      break;
  }
  log_.guest_error(reserved_access(config_.name, false, offset));
  return 0;
}

void Uart::write(std::uint32_t offset, std::uint32_t value, unsigned) {
  switch (offset) {
    case THR:
      if (lcr_ & kLcrDlab)
        dll_ = value & 0xFF;
      else
        write_thr(static_cast<std::uint8_t>(value));
      return;
    case IER:
      if (lcr_ & kLcrDlab) {
        dlm_ = value & 0xFF;
        return;
      }
      if ((value & kIerThre) && !(ier_ & kIerThre)) {
        if (tx_.count == 0) thre_pending_ = true;
        if (thre_due_ != kNever && thre_due_ > sched_.now() && !thre_event_) {
          schedule_thre();
        }
      }
      ier_ = value & (kIerRda | kIerThre | kIerRls | kIerAutoBaud | (has_modem() ? kIerMsi : 0));
      update_irq();
      return;
    case FCR: write_fcr(value); return;
    case LCR: write_lcr(value); return;
    case SCR: scr_ = value & 0xFF; return;
    case ACR:
      acr_ = value & 0x7;  // bits 8/9 clear auto-baud flags that never rise here
      if (acr_ & 1) log_.unimplemented(std::string(config_.name) + ": auto-baud (ACR start)");
      return;
    case FDR: write_fdr(value); return;
    case TER:
      ter_ = value & kTerTxen;
      if ((ter_ & kTerTxen) && !tx_busy_ && tx_.count) start_frame();
      return;
    case LSR: log_.ignored_write(read_only(config_.name, "LSR", value)); return;
    case MCR:
      if (!has_modem()) break;
      write_mcr(value);
      return;
    case MSR:
      if (!has_modem()) break;
      log_.ignored_write(read_only(config_.name, "MSR", value));
      return;
  }
  log_.guest_error(reserved_access(config_.name, true, offset));
}

void Uart::write_fcr(std::uint32_t value) {
  const bool enable = value & kFcrEnable;
  if (enable != fifo_enabled_) {
    clear_rx_fifo();
    clear_tx_fifo();
  }
  fifo_enabled_ = enable;
  if (enable) {  // bits 7:1 are written only together with bit 0
    trigger_ = kTriggerLevels[(value >> 6) & 3];
    if (value & kFcrRxReset) clear_rx_fifo();
    if (value & kFcrTxReset) clear_tx_fifo();
  }
  update_irq();
}

void Uart::write_lcr(std::uint32_t value) {
  const bool closing_latch = (lcr_ & kLcrDlab) && !(value & kLcrDlab);
  catch_up();
  lcr_ = value & 0xFF;
  set_txd(txd_);  // break may have changed
  if (closing_latch && latch() == 0)
    log_.guest_error(std::string(config_.name) +
                     ": divisor latch closed with divisor 0 (acts as 1)");
  if (closing_latch && latch() < 3 && divaddval(fdr_) != 0)
    log_.guest_error(std::string(config_.name) +
                     ": the fractional divider needs a divisor of at least 3");
}

void Uart::write_fdr(std::uint32_t value) {
  fdr_ = value & 0xFF;
  if (bad_fraction(fdr_))
    log_.guest_error(std::string(config_.name) + ": FDR " + hex(fdr_) +
                     " needs 1 <= MULVAL and DIVADDVAL < MULVAL; fraction ignored");
}

// --- transmit ---------------------------------------------------------------

void Uart::write_thr(std::uint8_t byte) {
  if (tx_.count == capacity()) {
    log_.guest_error(std::string(config_.name) +
                     ": THR written with the transmit FIFO full; byte " + hex(byte) + " lost");
    return;
  }
  tx_.push(byte);
  if (tx_.count >= 2) held_two_ = true;
  thre_pending_ = false;
  cancel(thre_event_);
  thre_due_ = kNever;
  if (!tx_busy_ && (ter_ & kTerTxen)) start_frame();
  update_irq();
}

void Uart::start_frame(bool chained) {
  Frame& f = frame_;
  const SerialFormat fmt = format();
  f.byte = fmt.mask(static_cast<std::uint8_t>(tx_.pop()));
  const Divider d = divider();
  if (chained && d.half_bit_sub_ticks == f.sub_ticks && d.sub_ticks_per_pclk == f.per_pclk) {
    f.base += f.length;
  } else {
    f.origin = sched_.now();
    f.done = 0;
    f.base = 0;
    f.sub_ticks = d.half_bit_sub_ticks;
    f.per_pclk = d.sub_ticks_per_pclk;
  }
  f.format = fmt;
  f.edges = 0;
  f.next = 0;
  f.length = fmt.frame_half_bits();
  tx_busy_ = true;
  late_ = !pads_.output_watched(config_.txd);
  f.edges_known = false;
  if (!late_) find_edges();
  if (tx_.count == 0) thre_became_true(fmt);
  // The start bit begins now (late_ was just settled).
  tx_event_ = 0;
  if (clocks_.stopped()) return;  // the frame goes on when PCLK comes back
  if (!late_) apply_due_edges();
  schedule_next_tx();
}

// Where the current frame changes TXD0, in half bits from its start: each
// bit lasts two, the stop bits follow the last. A late frame works them out
// only when something looks.
void Uart::find_edges() {
  Frame& f = frame_;
  f.edges_known = true;
  f.edges = 0;
  const SerialFormat::Bits bits = f.format.bits(f.byte);
  bool current = true;  // the idle line before the start bit
  for (unsigned i = 0; i < bits.count; ++i) {
    if (bits.level[i] != current) {
      f.at[f.edges] = static_cast<std::uint8_t>(2 * i);
      f.level[f.edges++] = bits.level[i];
      current = bits.level[i];
    }
  }
  if (!current) {  // the stop bit's rising edge
    f.at[f.edges] = static_cast<std::uint8_t>(2 * bits.count);
    f.level[f.edges++] = true;
  }
}

// Applies every edge due now, then schedules the next edge or the frame end.
void Uart::on_tx_edge() {
  tx_event_ = 0;
  if (clocks_.stopped()) return;  // the frame goes on when PCLK comes back
  if (!late_) apply_due_edges();
  schedule_tx();
}

void Uart::apply_due_edges() {
  Frame& f = frame_;
  while (f.next < f.edges && frame_time_at(f.at[f.next]) <= sched_.now()) {
    set_txd(f.level[f.next]);
    ++f.next;
  }
}

// A late frame schedules its end only; a watched one each edge.
void Uart::schedule_tx() {
  if (late_ && pads_.output_watched(config_.txd)) {
    late_ = false;
    if (!frame_.edges_known) find_edges();
  }
  schedule_next_tx();
}

void Uart::schedule_next_tx() {
  Frame& f = frame_;
  if (!late_ && f.next < f.edges)
    tx_event_ = sched_.schedule(frame_time_at(f.at[f.next]), [this] { on_tx_edge(); });
  else
    tx_event_ = sched_.schedule(frame_time_at(f.length), [this] { on_frame_end(); });
}

// TXD0's net is about to be read or watched: its level as of now, and the
// rest of the frame edge by edge, so that the pin keeps its level from one
// event to the next as readers (and the loop fast-forwarders) take it to.
// Until then a late frame leaves the net alone.
void Uart::catch_up() {
  if (!tx_busy_ || !late_ || clocks_.stopped()) return;
  if (!frame_.edges_known) find_edges();
  apply_due_edges();
  late_ = false;
  cancel(tx_event_);
  schedule_tx();
}

void Uart::on_frame_end() {
  tx_event_ = 0;
  // A late frame nobody looked at leaves TXD0 as it found it: high.
  if (late_ && frame_.next == 0)
    frame_.next = frame_.edges;
  else
    apply_due_edges();
  tx_busy_ = false;
  if (tx_listener_) tx_listener_(frame_.byte);
  if (tx_.count && (ter_ & kTerTxen)) start_frame(true);
  update_irq();
}

void Uart::clear_tx_fifo() {
  if (tx_.count == 0) return;
  tx_.clear();
  thre_became_true(format());
}

// `f`: the LCR's frame at the divisor programmed now.
void Uart::thre_became_true(const SerialFormat& f) {
  cancel(thre_event_);
  thre_due_ = kNever;
  if (held_two_) {
    thre_pending_ = true;
  } else {
    // Room for the program to write THR before an interrupt is worth taking.
    thre_due_ = sched_.now() + f.after(2 * f.bits_before_stop());
    if (ier_ & kIerThre) schedule_thre();
  }
  held_two_ = false;
}

void Uart::schedule_thre() {
  thre_event_ = sched_.schedule(thre_due_, [this] {
    thre_event_ = 0;
    thre_due_ = kNever;
    thre_pending_ = true;
    update_irq();
  });
}

void Uart::set_txd(bool level) {
  txd_ = level;
  pads_.set_output(config_.txd, level && !(lcr_ & kLcrBreak));
}

// --- receive ----------------------------------------------------------------

void Uart::on_rxd(bool level) {
  if (clocks_.stopped()) {  // no clock samples the line: nothing is received
    rx_state_ = RxState::Idle;
    cancel(rx_event_);
    return;
  }
  if (rx_state_ == RxState::Idle) {
    if (!level) start_rx_frame(sched_.now());
    return;
  }
  if (rx_state_ == RxState::WaitMark) {
    if (level) rx_state_ = RxState::Idle;
    return;
  }
  rx_edges_.push_back(Edge{sched_.now(), level});
}

void Uart::start_rx_frame(Picos start) {
  rx_state_ = RxState::Frame;
  rx_format_ = format();
  rx_start_ = start;
  rx_edges_.clear();
  cancel(rx_event_);
  rx_event_ = sched_.schedule(start + rx_format_.after(1), [this] { check_start_bit(); });
}

void Uart::check_start_bit() {
  rx_event_ = 0;
  if (rx_level_at(sched_.now())) {  // a glitch, not a start bit
    rx_state_ = RxState::Idle;
    return;
  }
  const Picos stop_middle = rx_start_ + rx_format_.after(2 * rx_format_.bits_before_stop() + 1);
  rx_event_ = sched_.schedule(stop_middle, [this] { sample_frame(); });
}

// The line's level at `t` within the current frame (low from the start bit).
bool Uart::rx_level_at(Picos t) const {
  bool level = false;
  for (const Edge& e : rx_edges_) {
    if (e.time > t) break;
    level = e.level;
  }
  return level;
}

// At the middle of the stop bit: reads every bit at its middle.
void Uart::sample_frame() {
  rx_event_ = 0;
  const SerialFormat& f = rx_format_;
  const auto bit = [&](unsigned i) { return rx_level_at(rx_start_ + f.after(2 * i + 1)); };
  std::uint8_t byte = 0;
  for (unsigned i = 0; i < f.data_bits; ++i) byte |= static_cast<std::uint8_t>(bit(1 + i) << i);
  const bool parity_ok = f.parity == Parity::None || bit(1 + f.data_bits) == f.parity_bit(byte);
  const bool stop = bit(f.bits_before_stop());
  const bool all_low = byte == 0 && !stop && (f.parity == Parity::None || !bit(1 + f.data_bits));
  std::uint16_t errors = 0;
  if (!parity_ok) errors |= kLsrPe;
  if (!stop) errors |= kLsrFe;
  if (all_low) errors |= kLsrBi;
  receive(byte, errors);
  if (stop) {
    rx_state_ = RxState::Idle;
  } else if (all_low) {
    rx_state_ = RxState::WaitMark;
  } else {
    // The low stop bit is taken for the next start bit, half a bit old.
    start_rx_frame(sched_.now() - f.after(1));
  }
}

void Uart::receive(std::uint8_t byte, std::uint16_t errors) {
  if (rx_.count == capacity()) {
    overrun_ = true;  // the FIFO is untouched, so its time-out runs on
  } else {
    rx_.push(static_cast<std::uint16_t>(byte | errors << kErrorShift));
    rx_activity();
  }
  update_irq();
}

std::uint32_t Uart::read_rbr() {
  if (rx_.count == 0) return 0;
  const std::uint8_t b = static_cast<std::uint8_t>(rx_.pop());
  rx_activity();
  update_irq();
  return b;
}

// Restarts the character time-out after the RX FIFO gained or lost a byte.
void Uart::rx_activity() {
  cti_pending_ = false;
  cancel(cti_event_);
  if (!fifo_enabled_ || rx_.count == 0 || clocks_.stopped()) return;
  cti_event_ =
      sched_.schedule_in(format().after(kTimeoutCharTimes * format().frame_half_bits()), [this] {
        cti_event_ = 0;
        cti_pending_ = rx_.count > 0;
        update_irq();
      });
}

void Uart::clear_rx_fifo() {
  rx_.clear();
  cti_pending_ = false;
  cancel(cti_event_);
}

void Uart::update_irq() {
  irq_.set_source(config_.channel, (iir() & kIirNone) == 0);
}

// --- modem lines ------------------------------------------------------------

void Uart::claim_modem_lines() {
  pads_.claim_output(config_.dtr, true);
  pads_.claim_output(config_.rts, true);
  const std::pair<PinFunction, std::uint32_t> inputs[] = {{config_.cts, kMsrDeltaCts},
                                                          {config_.dsr, kMsrDeltaDsr},
                                                          {config_.dcd, kMsrDeltaDcd},
                                                          {config_.ri, kMsrTeri}};
  for (const auto& [f, delta] : inputs) {
    pads_.claim_input(f);
    pads_.watch_input(f, [this, delta = delta](bool level) { on_modem_input(delta, level); });
  }
}

void Uart::write_mcr(std::uint32_t value) {
  constexpr std::uint32_t kUnmodelled = kMcrLoopback | kMcrAutoRts | kMcrAutoCts;
  if (value & kUnmodelled & ~mcr_)
    log_.unimplemented(std::string(config_.name) + ": MCR " + hex(value & 0xFF) +
                       " (loopback, auto-RTS and auto-CTS are not modelled)");
  mcr_ = value & (kMcrDtr | kMcrRts | kUnmodelled);
  drive_modem_outputs();
}

// DTR and RTS are active low on their pins.
void Uart::drive_modem_outputs() {
  pads_.set_output(config_.dtr, !(mcr_ & kMcrDtr));
  pads_.set_output(config_.rts, !(mcr_ & kMcrRts));
}

std::uint32_t Uart::read_msr() {
  std::uint32_t v = msr_changes_;
  if (!pads_.input_level(config_.cts)) v |= kMsrCts;
  if (!pads_.input_level(config_.dsr)) v |= kMsrDsr;
  if (!pads_.input_level(config_.ri)) v |= kMsrRi;
  if (!pads_.input_level(config_.dcd)) v |= kMsrDcd;
  if (msr_changes_) {
    msr_changes_ = 0;
    update_irq();
  }
  return v;
}

// A change of CTS, DSR or DCD, or RI going inactive (its pin rising).
void Uart::on_modem_input(std::uint32_t delta_bit, bool level) {
  if (delta_bit == kMsrTeri && !level) return;
  msr_changes_ |= delta_bit;
  update_irq();
}

}  // namespace sim
