#include "parts/i2c_target.hpp"

#include <cstdio>
#include <utility>

namespace sim {

namespace {

constexpr Picos ns(unsigned n) {
  return Picos{n} * 1000;
}

}  // namespace

// Minima from the bus's standard-mode and fast-mode tables.
I2cTiming I2cTiming::standard() {
  return {ns(4700), ns(4000), ns(4700), ns(4000), ns(250), ns(4000), ns(4700)};
}

I2cTiming I2cTiming::fast() {
  return {ns(1300), ns(600), ns(600), ns(600), ns(100), ns(600), ns(1300)};
}

I2cTarget::I2cTarget(const Scheduler& clock, Log& log, std::string name, I2cTiming timing,
                     I2cDevice& device, std::function<void(bool)> pull_sda)
    : clock_(clock),
      log_(log),
      name_(std::move(name)),
      timing_(timing),
      device_(device),
      pull_sda_(std::move(pull_sda)) {}

void I2cTarget::set_levels(bool scl, bool sda) {
  scl_ = scl;
  sda_ = sda;
}

void I2cTarget::pull(bool low) {
  if (low == pulling_) return;
  pulling_ = low;
  pull_sda_(low);
}

void I2cTarget::check(const char* what, Picos measured, Picos limit) {
  if (measured >= limit || !reported_.insert(what).second) return;
  char text[200];
  std::snprintf(text, sizeof text, "%s: %s %.3f us, under the %.3f us minimum", name_.c_str(), what,
                static_cast<double>(measured) / kPicosPerMicro,
                static_cast<double>(limit) / kPicosPerMicro);
  log_.protocol(text);
}

void I2cTarget::on_sda(bool level) {
  if (level == sda_) return;
  sda_ = level;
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
  pull(false);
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
  pull(false);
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
  pull(((shift_ >> (7 - bits_)) & 1) == 0);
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
        pull(acked_);
      }
      break;
    case State::AckOut:
      pull(false);
      if (!acked_) {
        state_ = State::Idle;
      } else if (send_next_) {
        send_byte();
      } else {
        state_ = State::Receive;
        bits_ = 0;
        shift_ = 0;
      }
      break;
    case State::Send:
      if (bits_ < 8) {
        present_bit();
      } else {
        pull(false);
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
