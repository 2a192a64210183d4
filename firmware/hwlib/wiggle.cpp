// wiggle: toggles three pins for ever, as fast as the loop runs (statement
// library, ARM state). A quick check of the pins and of the processor's speed.
#include "hwlib/wiggle.h"

#include "board_pins.hpp"
#include "hwlib/cells.h"
#include "statement_io.hpp"

namespace {

// Board pins 10, 15 and 14: P0.13, P0.15 and P0.16.
constexpr uint32_t kWigglePins = board::mask_of(10) | board::mask_of(15) | board::mask_of(14);
static_assert(kWigglePins == 0x0001A000, "wiggle drives P0.13, P0.15 and P0.16");

}  // namespace

extern "C" int wiggle(void) {
  uint32_t phase = static_cast<uint32_t>(mb_accum);
  for (;;) {
    hwlib::make_output(kWigglePins);
    if (phase & 1) {
      hwlib::drive_high(kWigglePins);
    } else {
      hwlib::drive_low(kWigglePins);
    }
    ++phase;
  }
}
