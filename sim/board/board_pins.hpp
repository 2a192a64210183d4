// The board's pin numbers on the simulated board: the firmware's own
// compile-time pin table (the one its run-time gpioPinMap is built from),
// so that "pin10" names for the simulator the pin the firmware drives for
// board pin 10.
#pragma once

#include <string>

#include "core/nets.hpp"
#include "firmware/board_pins.hpp"  // firmware/include/board_pins.hpp

namespace sim {

// Names the nets "pin0".."pin23" after the board's pin numbers.
inline void add_board_pin_names(Nets& nets) {
  for (int n = 0; n < board::kBoardPinCount; ++n)
    nets.add_alias("pin" + std::to_string(n), board::kPortPinOf[n]);
}

}  // namespace sim
