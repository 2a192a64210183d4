// An LED bar: sixteen LEDs on two chained 74HC595 shift registers. Data on
// board pin 3 (P0.21), shift clock on board pin 4 (P0.20), latch clock on
// board pin 12 (P0.18); the first register's QH' feeds the second. The bar
// fills one LED a step and empties again, 100 ms a step, and the console
// shows the level. boards/ledbar.toml wires it in the simulator.
#include "board.h"
#include "lpc2103.hpp"

namespace {

constexpr int kData = 3, kClock = 4, kLatch = 12;
constexpr int kMostSignificantFirst = 1;
constexpr int kLeds = 16;

// The latch clock's rising edge copies both registers' stages to their
// outputs at once, so the bar never shows a half-shifted pattern.
void latch() {
  const uint32_t mask = pin_mask(kLatch);
  lpc::reg(lpc::IOSET) = mask;
  lpc::reg(lpc::IOCLR) = mask;
}

void show(int lit) {
  int word = (1 << lit) - 1;  // the lowest `lit` LEDs on
  SHIFTOUT(kData, kClock, kMostSignificantFirst, 1, &word, kLeds);
  latch();
  printf("ledbar: %d\n", lit);
}

}  // namespace

int main() {
  init_velmora();
  const uint32_t mask = pin_mask(kLatch);
  lpc::reg(lpc::IOCLR) = mask;
  lpc::reg(lpc::IODIR) = lpc::reg(lpc::IODIR) | mask;
  for (int step = 0;; step = (step + 1) % (2 * kLeds)) {
    show(step <= kLeds ? step : 2 * kLeds - step);
    WAIT(100);
  }
}
