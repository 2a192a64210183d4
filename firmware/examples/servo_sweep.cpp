// A servo sweep: a hobby servo on board pin 0 (P0.9) turns from one end to
// the other and back, in steps of 100 us of pulse width (18 degrees), each
// held for ten frames of 20 ms. Each pulse comes from PULSOUT, so every
// frame is whole; the width of each step is printed.
// boards/servo_sweep.toml wires it in the simulator.
#include "board.h"

namespace {

constexpr int kPin = 0;
constexpr int kNarrowUs = 1000, kWideUs = 2000, kStepUs = 100;
constexpr int kFramesPerStep = 10;
constexpr int kFrameMs = 20;

void hold(int width_us) {
  printf("servo: %d us\n", width_us);
  for (int frame = 0; frame < kFramesPerStep; ++frame) {
    PULSOUT(kPin, width_us);  // the latch is low: a high pulse
    WAIT(kFrameMs - 2);       // the rest of the frame, with the pulse's own time
  }
}

}  // namespace

int main() {
  init_velmora();
  for (;;) {
    for (int w = kNarrowUs; w <= kWideUs; w += kStepUs) hold(w);
    for (int w = kWideUs - kStepUs; w > kNarrowUs; w -= kStepUs) hold(w);
  }
}
