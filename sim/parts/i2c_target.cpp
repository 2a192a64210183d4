#include "parts/i2c_target.hpp"

#include <cstdio>
#include <utility>

#include "parts/part_options.hpp"

namespace sim {

namespace {

constexpr Picos ns(unsigned n) {
  return Picos{n} * 1000;
}

}  // namespace

// Minima from the bus's standard-mode and fast-mode tables.
// Minima from the bus's standard-mode and fast-mode tables; tAA is the
// tables' largest data valid time (tVD;DAT, tVD;ACK).
I2cTiming I2cTiming::standard() {
  return {ns(4700), ns(4000), ns(4700), ns(4000), ns(250), ns(4000), ns(4700), ns(3450)};
}

I2cTiming I2cTiming::fast() {
  return {ns(1300), ns(600), ns(600), ns(600), ns(100), ns(600), ns(1300), ns(900)};
}

I2cTiming I2cTiming::with_taa(std::string_view part,
                              const std::map<std::string, std::string>& options) const {
  I2cTiming t = *this;
  t.t_aa = part_options::duration(part, options, "taa", t_aa);
  if (t.t_aa > 10 * kPicosPerMicro)
    throw OptionError("taa", std::string(part) + ": taa= must be at most 10us");
  return t;
}

I2cTarget::I2cTarget(Scheduler& sched, Log& log, std::string name, I2cTiming timing,
                     I2cDevice& device, std::function<void(bool)> pull_sda)
    : clock_(sched),
      name_(std::move(name)),
      timing_(timing),
      device_(device),
      pull_sda_(std::move(pull_sda)),
      tally_(sched, log, name_) {}

I2cTarget::~I2cTarget() {
  for (const auto id : outputs_) clock_.cancel(id);
}

void I2cTarget::set_levels(bool scl, bool sda) {
  scl_ = scl;
  sda_ = sda;
}

void I2cTarget::pull(bool low) {
  if (low == pulling_) return;
  pulling_ = low;
  own_change_ = true;
  pull_sda_(low);
  own_change_ = false;
}

// A bit the device sends: on SDA tAA after SCL fell. The output is a delay
// line: a bit due while an earlier one is still on its way follows it.
void I2cTarget::present(bool low) {
  const Picos valid = scl_fall_ + timing_.t_aa;
  if (valid <= clock_.now() && outputs_.empty()) return pull(low);
  const Scheduler::Id id = clock_.schedule(valid, [this, low] {
    outputs_.pop_front();
    pull(low);
  });
  outputs_.push_back(id);
}

// SDA handed back to the master, or let go at a bus condition: at once, and
// nothing still on its way comes out.
void I2cTarget::release() {
  for (const auto id : outputs_) clock_.cancel(id);
  outputs_.clear();
  pull(false);
}

void I2cTarget::check(const char* what, Picos measured, Picos limit) {
  tally_.check(what, static_cast<double>(measured) / kPicosPerMicro,
               static_cast<double>(limit) / kPicosPerMicro);
}

void I2cTarget::on_sda(bool level) {
  if (level == sda_) return;
  sda_ = level;
  if (own_change_) return;  // the device's own bit, late or not, is no bus condition
  if (!scl_) {
    sda_change_ = clock_.now();
    return;
  }
  // SDA moving while SCL is high is a bus condition, never data.
  if (level) {
    on_stop();
  } else {
    on_start();
  }
}

void I2cTarget::on_start() {
  const Picos now = clock_.now();
  if (bus_busy_) {
    check("repeated START set-up (tSU:STA)", now - scl_rise_, timing_.t_su_sta);
  } else if (seen_stop_) {
    check("bus free time between STOP and START (tBUF)", now - stop_time_, timing_.t_buf);
  }
  bus_busy_ = true;
  in_start_hold_ = true;
  start_time_ = now;
  release();
  state_ = State::Receive;
  addressed_ = true;
  bits_ = 0;
  shift_ = 0;
  device_.start();
}

void I2cTarget::on_stop() {
  const Picos now = clock_.now();
  check("STOP set-up (tSU:STO)", now - scl_rise_, timing_.t_su_sto);
  // The SCL rise that precedes a STOP clocks one bit in; a STOP after a
  // whole byte and its acknowledge therefore finds at most that one bit.
  const bool whole = state_ == State::Idle || (state_ == State::Receive && bits_ <= 1);
  release();
  state_ = State::Idle;
  bus_busy_ = false;
  seen_stop_ = true;
  stop_time_ = now;
  device_.stop(whole);
}

void I2cTarget::byte_received() {
  if (addressed_) {
    addressed_ = false;
    reading_ = (shift_ & 1) != 0;
    acked_ = device_.select(static_cast<std::uint8_t>(shift_ >> 1), reading_);
    send_next_ = acked_ && reading_;
  } else {
    acked_ = device_.write(shift_);
    send_next_ = false;
  }
}

// The bit of the byte being sent that the master samples at the next rise.
void I2cTarget::present_bit() {
  present(((shift_ >> (7 - bits_)) & 1) == 0);
}

// Fetches the next byte from the device and presents its first bit.
void I2cTarget::send_byte() {
  state_ = State::Send;
  shift_ = device_.read();
  bits_ = 0;
  present_bit();
}

void I2cTarget::on_scl(bool level) {
  if (level == scl_) return;
  scl_ = level;
  const Picos now = clock_.now();
  if (level) {
    if (bus_busy_) check("clock low period (tLOW)", now - scl_fall_, timing_.t_low);
    scl_rise_ = now;
    switch (state_) {
      case State::Receive:
        check("data set-up (tSU:DAT)", now - sda_change_, timing_.t_su_dat);
        shift_ = static_cast<std::uint8_t>((shift_ << 1) | (sda_ ? 1 : 0));
        if (++bits_ == 8) byte_received();
        break;
      case State::Send: ++bits_; break;
      case State::AckIn:
        check("data set-up (tSU:DAT)", now - sda_change_, timing_.t_su_dat);
        master_acked_ = !sda_;
        break;
      case State::Idle:
      case State::AckOut: break;
    }
    return;
  }
  // The clock is over and the device's bit never was on the line: whatever
  // the master sampled in it was the previous bit.
  if (!outputs_.empty())
    check("clock over before the data was valid (tAA)", now - scl_fall_, timing_.t_aa);
  if (in_start_hold_) {
    check("START hold (tHD:STA)", now - start_time_, timing_.t_hd_sta);
    in_start_hold_ = false;
  } else if (bus_busy_) {
    check("clock high period (tHIGH)", now - scl_rise_, timing_.t_high);
  }
  scl_fall_ = now;
  switch (state_) {
    case State::Receive:
      if (bits_ == 8) {
        state_ = State::AckOut;
        if (acked_) present(true);
      }
      break;
    case State::AckOut:
      if (!acked_) {
        release();
        state_ = State::Idle;
      } else if (send_next_) {
        send_byte();
      } else {
        release();
        state_ = State::Receive;
        bits_ = 0;
        shift_ = 0;
      }
      break;
    case State::Send:
      if (bits_ < 8) {
        present_bit();
      } else {
        release();
        state_ = State::AckIn;
      }
      break;
    case State::AckIn:
      if (master_acked_) {
        send_byte();
      } else {
        state_ = State::Idle;
      }
      break;
    case State::Idle: break;
  }
}

}  // namespace sim
