// An asynchronous serial frame: start bit, 5..8 data bits least significant
// first, an optional parity bit, 1, 1.5 or 2 stop bits, at a rate given as
// an exact fraction of picoseconds per half bit.
//
// The UART and the parts that talk to it (the console's line, a serial
// peer) build and read frames with this one description, so both ends of a
// wire agree on what a frame is.
#pragma once

#include <array>
#include <cstdint>

#include "core/time.hpp"

namespace sim {

enum class Parity : std::uint8_t { None, Odd, Even, Mark, Space };

struct SerialFormat {
  Wide half_bit_num = kPicosPerSecond;  // half a bit lasts num / den picoseconds
  Wide half_bit_den = 2 * 9600;
  unsigned data_bits = 8;
  Parity parity = Parity::None;
  unsigned stop_half_bits = 2;  // 2, 3 (1.5 stop bits) or 4

  static SerialFormat at_baud(std::uint64_t baud) {
    SerialFormat f;
    f.half_bit_den = Wide{2} * (baud ? baud : 1);
    return f;
  }

  // Time from a frame's start to `half_bits` half bits into it.
  Picos after(std::uint64_t half_bits) const {
    return static_cast<Picos>(Wide{half_bits} * half_bit_num / half_bit_den);
  }
  // Start, data and parity bits: everything before the stop bits.
  unsigned bits_before_stop() const { return 1 + data_bits + (parity != Parity::None ? 1 : 0); }
  unsigned frame_half_bits() const { return 2 * bits_before_stop() + stop_half_bits; }
  Picos frame_time() const { return after(frame_half_bits()); }

  std::uint8_t mask(std::uint8_t byte) const {
    return static_cast<std::uint8_t>(byte & ((1u << data_bits) - 1));
  }

  bool parity_bit(std::uint8_t byte) const {
    const bool odd_ones = __builtin_parity(mask(byte));
    switch (parity) {
      case Parity::Odd: return !odd_ones;
      case Parity::Even: return odd_ones;
      case Parity::Mark: return true;
      case Parity::Space:
      case Parity::None: return false;
    }
    return false;
  }

  // The line level of each bit before the stop bits, in order: the start
  // bit (low), the data bits, the parity bit.
  struct Bits {
    std::array<bool, 10> level{};
    unsigned count = 0;
  };
  Bits bits(std::uint8_t byte) const {
    Bits b;
    b.level[b.count++] = false;
    for (unsigned i = 0; i < data_bits; ++i) b.level[b.count++] = (byte >> i) & 1;
    if (parity != Parity::None) b.level[b.count++] = parity_bit(byte);
    return b;
  }
};

}  // namespace sim
