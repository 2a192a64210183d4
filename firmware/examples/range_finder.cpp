// A range finder: an ultrasonic ranger with its trigger on board pin 2
// (P0.30) and its echo on board pin 3 (P0.21). Five times a second it sends
// a trigger pulse, times the echo and prints the distance in centimetres
// (58 us of echo per centimetre), or that nothing is in range.
// boards/range_finder.toml wires it in the simulator.
#include "board.h"

namespace {

constexpr int kTrigger = 2, kEcho = 3;
constexpr int kTriggerUs = 15;  // at least 10 us, with room for PULSOUT's shortfall
constexpr int kUsPerCm = 58;
constexpr int kMaxCm = 400;

}  // namespace

int main() {
  init_velmora();
  for (;;) {
    PULSOUT(kTrigger, kTriggerUs);
    const int echo_us = PULSIN(kEcho, 1);
    const int cm = (echo_us + kUsPerCm / 2) / kUsPerCm;
    if (echo_us == 0 || cm > kMaxCm) {
      puts("distance: out of range\n");
    } else {
      printf("distance: %d cm\n", cm);
    }
    WAIT(200);
  }
}
