// The board's pin numbers and the port-0 pins they are wired to, as the
// firmware's board pin table (gpioPinMap) has them; a firmware test reads
// that table from the image and checks that the two agree. Board pins
// 16..23 are the analog channels AD0.0..AD0.7 as well.
#pragma once

#include <string>

#include "core/nets.hpp"

namespace sim {

inline constexpr unsigned kBoardPins[24] = {
    9,  8,  30, 21, 20, 29, 4,  5,  6,  7,  13, 19,  // pin0 .. pin11
    18, 17, 16, 15, 22, 23, 24, 10, 11, 12, 25, 26,  // pin12 .. pin23
};

// Names the nets "pin0".."pin23" after the board's pin numbers.
inline void add_board_pin_names(Nets& nets) {
  for (unsigned n = 0; n < std::size(kBoardPins); ++n)
    nets.add_alias("pin" + std::to_string(n), kBoardPins[n]);
}

}  // namespace sim
