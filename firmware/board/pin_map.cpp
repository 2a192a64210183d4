// Board pin numbers to port-0 pin masks (velmora unit; a constant table in
// flash), built from the board's pin table (board_pins.hpp).
#include "board_pins.hpp"
#include "velmora.h"

namespace {

constexpr int32_t entry(int board_pin) {
  return static_cast<int32_t>(board::mask_of(board_pin));
}

}  // namespace

static_assert(board::kBoardPinCount == 24, "gpioPinMap has one word per board pin");

extern "C" const int32_t gpioPinMap[24] = {
    entry(0),  entry(1),  entry(2),  entry(3),  entry(4),  entry(5),  entry(6),  entry(7),
    entry(8),  entry(9),  entry(10), entry(11), entry(12), entry(13), entry(14), entry(15),
    entry(16), entry(17), entry(18), entry(19), entry(20), entry(21), entry(22), entry(23),
};
