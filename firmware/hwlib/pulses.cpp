// Pulse timing: RCTIME, PULSIN, PULSOUT and COUNT on any board pin, timed by
// the microsecond clock (statement library, ARM state). None of them masks
// interrupts. Levels are compared as IOPIN AND the pin mask: 0 or the mask.
#include "hwlib/pulses.h"

#include "hwlib/cells.h"
#include "statement_io.hpp"

using namespace hwlib;

namespace {

constexpr uint32_t kMeasureLimit = 999'999;  // us: the longest time measured
constexpr uint32_t kEdgeBudget = 1'000'000;  // us: PULSIN's wait for each edge
constexpr uint32_t kMicrosPerMilli = 1000;

// Each wait below is written so that one round compiles to a single
// straight block ending in its branch back (both tests evaluated, no early
// exit in between): the simulator then fast-forwards the wait instead of
// running it round by round. The order of the two reads in a round is the
// one given for each wait; reading the pin once more after the time is up
// has no effect.

// Polls while the pin holds `held` and no more than kMeasureLimit us have
// passed since `start`, looking at the clock before the pin in each round;
// then the time since `start` from a further reading, or 0 once the limit
// has passed.
uint32_t measure_while(uint32_t mask, uint32_t held, uint32_t start) {
  for (;;) {
    const bool expired = micros_since(start) > kMeasureLimit;
    const bool changed = level(mask) != held;
    if (expired | changed) break;
  }
  if (micros_since(start) > kMeasureLimit) return 0;
  return micros_since(start);
}

// Polls while the pin's level compares with `resting` as `while_resting`
// says, looking at the pin before the clock in each round; false when more
// than kEdgeBudget us passed since `start` first.
bool wait_for_edge(uint32_t mask, uint32_t resting, bool while_resting, uint32_t start) {
  for (;;) {
    const bool waiting = (level(mask) == resting) == while_resting;
    const bool expired = micros_since(start) > kEdgeBudget;
    if (!waiting | expired) return !waiting;  // the edge wins a tie
  }
}

}  // namespace

extern "C" {

int RCTIME(int pin, int state) {
  const uint32_t mask = hwlib::pin(pin);
  make_input(mask);
  mb_accum = static_cast<int32_t>(state == 1 ? mask : 0);
  const uint32_t expected = static_cast<uint32_t>(mb_accum);
  if (level(mask) != expected) return 1;
  const uint32_t start = micros();
  return static_cast<int>(measure_while(mask, expected, start));
}

int PULSIN(int pin, int state) {
  const uint32_t mask = hwlib::pin(pin);
  make_input(mask);
  const uint32_t call = micros();
  mb_accum = static_cast<int32_t>(state != 0 ? 0 : mask);
  const uint32_t resting = static_cast<uint32_t>(mb_accum);
  // A pulse already under way is let pass, not measured.
  if (!wait_for_edge(mask, resting, false, call)) return 0;
  const uint32_t rested = micros();
  if (!wait_for_edge(mask, resting, true, rested)) return 0;
  const uint32_t leading = micros();
  const uint32_t pulse = resting ^ mask;  // the level opposite to the resting one
  return static_cast<int>(measure_while(mask, pulse, leading));
}

void PULSOUT(int pin, int duration) {
  const uint32_t mask = hwlib::pin(pin);
  make_output(mask);
  const uint32_t start = micros();
  const uint32_t first = level(mask);  // read as an output: the level now driven
  if (first == 0) {
    drive_high(mask);
  } else {
    drive_low(mask);
  }
  while (static_cast<int32_t>(micros_since(start)) < duration) {
  }
  if (first == 0) {
    drive_low(mask);
  } else {
    drive_high(mask);
  }
}

int COUNT(int pin, int duration) {
  // A negative duration counts for no time, like 0, instead of wrapping to
  // a 71-minute limit.
  const uint32_t limit = duration > 0 ? static_cast<uint32_t>(duration) * kMicrosPerMilli : 0;
  const uint32_t mask = hwlib::pin(pin);
  make_input(mask);
  uint32_t previous = level(mask);
  const uint32_t start = micros();
  uint32_t changes = 0;
  while (micros_since(start) < limit) {
    const uint32_t now = level(mask);
    if (now != previous) ++changes;
    previous = now;
  }
  return static_cast<int>((changes + 1) >> 1);
}

}  // extern "C"
