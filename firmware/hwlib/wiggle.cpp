// wiggle: toggles three pins for ever, as fast as the loop runs (statement
// library, ARM state). A quick check of the pins and of the processor's speed.
#include "hwlib.h"
#include "lpc2103.hpp"

using namespace lpc;

namespace {

// P0.13, P0.15 and P0.16: board pins 10, 15 and 14.
constexpr uint32_t kWigglePins = (1u << 13) | (1u << 15) | (1u << 16);
static_assert(kWigglePins == 0x0001A000, "wiggle drives P0.13, P0.15 and P0.16");

}  // namespace

extern "C" int wiggle(void) {
  uint32_t phase = static_cast<uint32_t>(mb_accum);
  for (;;) {
    reg(IODIR) = reg(IODIR) | kWigglePins;
    if (phase & 1) {
      reg(IOSET) = kWigglePins;
    } else {
      reg(IOCLR) = kWigglePins;
    }
    ++phase;
  }
}
