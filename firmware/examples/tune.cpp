// A tune on a speaker: FREQOUT plays a short melody on board pin 6 (P0.4),
// single notes and a closing two-note chord, then the program idles.
// boards/tune.toml renders the pin into boards/tune.wav in the simulator.
#include "board.h"

namespace {

constexpr int kPin = 6;

struct Note {
  int hz, with_hz, ms;  // with_hz 0: a single tone
};

constexpr Note kTune[] = {
    {523, 0, 200}, {587, 0, 200}, {659, 0, 200},   {523, 0, 200},
    {659, 0, 200}, {784, 0, 400}, {523, 659, 600},
};

}  // namespace

int main() {
  init_velmora();
  for (const Note& n : kTune) {
    FREQOUT(kPin, n.ms, n.hz, n.with_hz);
    WAIT(50);
  }
  puts("tune: done\n");
  for (;;) WAIT(1000);
}
