// Watching and driving the board's wires from a firmware test: a pin's level
// history from the moment a test starts to watch it, and small stand-ins for
// the device on the other end (a shift register's output, an SPI slave, a
// serial sender) driven from the clock edges or at scheduled times.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/machine.hpp"

namespace fwtest {

// Port-0 pin of a board pin, from the image's own table.
inline unsigned port_pin(sim::Machine& m, int board_pin) {
  const std::uint32_t mask = m.read32(m.symbol_or_throw("gpioPinMap") + 4u * board_pin);
  return static_cast<unsigned>(__builtin_ctz(mask));
}

// The level history of one pin from construction on.
class Trace {
 public:
  Trace(sim::Machine& m, unsigned pin) : m_(m), pin_(pin), initial_(m.nets().level(pin)) {
    m.nets().keep_history(pin);
    m.nets().clear_history(pin);
  }

  const std::vector<sim::Edge>& edges() const { return m_.nets().history(pin_); }

  // The level at `t`, edges at exactly `t` included.
  bool level_at(sim::Picos t) const {
    bool level = initial_;
    for (const auto& e : edges()) {
      if (e.time > t) break;
      level = e.level;
    }
    return level;
  }

  std::vector<sim::Picos> times(bool rising) const {
    std::vector<sim::Picos> out;
    for (const auto& e : edges())
      if (e.level == rising) out.push_back(e.time);
    return out;
  }

 private:
  sim::Machine& m_;
  unsigned pin_;
  bool initial_;
};

// Data levels at each edge of one direction of a clock.
inline std::vector<bool> sample_at(const Trace& clock, bool rising, const Trace& data) {
  std::vector<bool> bits;
  for (const auto t : clock.times(rising)) bits.push_back(data.level_at(t));
  return bits;
}

inline std::vector<bool> bits_of(std::uint32_t value, int n, bool lsb_first) {
  std::vector<bool> bits;
  for (int i = 0; i < n; ++i) bits.push_back((value >> (lsb_first ? i : n - 1 - i)) & 1u);
  return bits;
}

inline std::vector<bool> bits_of_bytes(const std::vector<std::uint8_t>& bytes, bool lsb_first) {
  std::vector<bool> bits;
  for (const auto b : bytes) {
    const auto more = bits_of(b, 8, lsb_first);
    bits.insert(bits.end(), more.begin(), more.end());
  }
  return bits;
}

inline std::vector<std::uint8_t> bytes_of_bits(const std::vector<bool>& bits, bool lsb_first) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 8 <= bits.size(); i += 8) {
    std::uint8_t b = 0;
    for (int k = 0; k < 8; ++k)
      if (bits[i + k]) b |= static_cast<std::uint8_t>(1u << (lsb_first ? k : 7 - k));
    out.push_back(b);
  }
  return out;
}

// A device output that presents `bits` one after the other on `data`: the
// first at once, the next after each edge of `clock` in direction `shift_on`.
// The line is released for the first `silent` positions (a device that only
// listens then) and once the bits run out.
class BitSource {
 public:
  BitSource(sim::Machine& m, unsigned clock, bool shift_on, unsigned data, std::vector<bool> bits,
            std::size_t silent = 0)
      : m_(m),
        data_(data),
        bits_(std::move(bits)),
        silent_(silent),
        driver_(m.nets().add_driver("test device")) {
    present();
    listener_ = m.nets().on_edge(clock, [this, shift_on](unsigned, bool level) {
      if (level != shift_on) return;
      ++next_;
      present();
    });
  }
  ~BitSource() {
    m_.nets().remove_listener(listener_);
    m_.nets().drive(data_, driver_, sim::Drive::Release);
  }
  BitSource(const BitSource&) = delete;
  BitSource& operator=(const BitSource&) = delete;

 private:
  void present() {
    auto how = sim::Drive::Release;
    if (next_ >= silent_ && next_ - silent_ < bits_.size())
      how = bits_[next_ - silent_] ? sim::Drive::High : sim::Drive::Low;
    m_.nets().drive(data_, driver_, how);
  }

  sim::Machine& m_;
  unsigned data_;
  std::vector<bool> bits_;
  std::size_t silent_;
  sim::Nets::DriverId driver_;
  sim::Nets::ListenerId listener_ = 0;
  std::size_t next_ = 0;
};

// Drives asynchronous serial frames onto a pin at scheduled times: 8 data
// bits, least significant first, one stop bit; idle high in true logic,
// every level inverted otherwise. The line is held at idle from creation.
class FrameSender {
 public:
  FrameSender(sim::Machine& m, unsigned pin, bool posTrue)
      : m_(m), pin_(pin), idle_(posTrue), driver_(m.nets().add_driver("test sender")) {
    set(idle_);
  }
  ~FrameSender() {
    for (const auto id : pending_) m_.scheduler().cancel(id);
    m_.nets().drive(pin_, driver_, sim::Drive::Release);
  }
  FrameSender(const FrameSender&) = delete;
  FrameSender& operator=(const FrameSender&) = delete;

  // Schedules `bytes` back to back from `start`, at `baud`; returns the end
  // of the last stop bit.
  sim::Picos send(sim::Picos start, double baud, const std::vector<std::uint8_t>& bytes) {
    const double bit = 1e12 / baud;
    double t = static_cast<double>(start);
    for (const auto b : bytes) {
      for (int i = 0; i < 10; ++i) {
        const bool one = i == 0 ? false : i == 9 ? true : ((b >> (i - 1)) & 1u) != 0;
        at(static_cast<sim::Picos>(t + i * bit), one == idle_);
      }
      t += 10 * bit;
    }
    return static_cast<sim::Picos>(t);
  }

  // Holds the line at `level` from `when` on.
  void hold(sim::Picos when, bool level) { at(when, level); }

 private:
  void at(sim::Picos when, bool level) {
    pending_.push_back(m_.scheduler().schedule(when, [this, level] { set(level); }));
  }
  void set(bool level) {
    m_.nets().drive(pin_, driver_, level ? sim::Drive::High : sim::Drive::Low);
  }

  sim::Machine& m_;
  unsigned pin_;
  bool idle_;
  sim::Nets::DriverId driver_;
  std::vector<sim::Scheduler::Id> pending_;
};

}  // namespace fwtest
