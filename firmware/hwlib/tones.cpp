// Tones and software PWM: PWM and FREQOUT switch a pin in software, with
// IRQ masked for their whole duration (statement library, ARM state).
//
// The width of each PWM step is one countdown step of the volatile cell
// `scratch`, so the PWM rate and the pitch of a tone follow the processor's
// speed; the durations are measured on the microsecond clock.
#include "hwlib/tones.h"

#include "hwlib/cells.h"
#include "statement_io.hpp"

using namespace hwlib;

namespace {

constexpr uint32_t kMicrosPerMilli = 1000;
constexpr int kDutyMask = 0xFF;
constexpr int kDutyFull = 255;
constexpr int32_t kPwmSteps = 256;  // countdown steps per PWM period

// Tone synthesis: the phase accumulator advances by kPhaseStep per sample
// frame, the table index sweeps 0..255 once per period, so one cycle of a
// tone takes period / kPhaseStep frames, and period = constant / frequency.
// Each constant is frames per second x kPhaseStep. Measured for the frames
// as this code runs them at CCLK 60 MHz with the memory accelerator on, in
// the ARM7TDMI's cycle counts (a failed condition is one cycle, the fetch
// after a branch not taken sequential, a jump out of the accelerator's
// lines MAMTIM - 1 more): a single-tone frame takes about 11.2 us (89,000
// a second; the 621,095 of the original timing would sound 30 % sharp
// here), a two-tone frame about 15.4 us (64,300 a second).
constexpr int32_t kPhaseStep = 9;
constexpr int32_t kSingleToneConstant = 801'000;
constexpr int32_t kTwoToneConstant = 579'000;
// Below 18 a period gives fewer than two samples per cycle (and 0 would
// divide by zero): such frequencies play at the highest pitch the frames carry.
constexpr int32_t kShortestPeriod = 18;
constexpr int32_t kFrameSteps = 34;  // countdown steps per sample frame

// A duration in ms as a microsecond limit; 0 or below gives no time at all.
uint32_t limit_of(int duration) {
  return duration > 0 ? static_cast<uint32_t>(duration) * kMicrosPerMilli : 0;
}

// Counts `scratch` down from k, testing before each decrement (k steps).
void countdown_test_first(int32_t k) {
  scratch = k;
  for (int32_t v = scratch; v != 0; v = scratch) scratch = v - 1;
}

// Counts `scratch` down from k, decrementing before each test (k steps for
// k >= 1).
void countdown_decrement_first(int32_t k) {
  scratch = k;
  int32_t v;
  do {
    v = scratch - 1;
    scratch = v;
  } while (v != 0);
}

// One sample frame of 34 countdown steps, high for n + 1 of them (none for
// n = 0): the pin mask in mb_accum, n in mb_operand.
__attribute__((noinline)) void sample_frame() {
  const uint32_t mask = static_cast<uint32_t>(mb_accum);
  int32_t n = mb_operand;
  if (n != 0) {
    drive_high(mask);
  } else {
    drive_low(mask);
    n = 1;
  }
  countdown_decrement_first(n + 1);
  drive_low(mask);
  countdown_decrement_first(kFrameSteps - 1 - n);
  drive_high(mask);
}

int32_t tone_period(int32_t constant, int freq) {
  const int32_t period = idiv(constant, freq);
  return period < kShortestPeriod ? kShortestPeriod : period;
}

// Table index of a phase: 0..255 for 0 <= phase < period.
int32_t phase_index(int32_t phase, int32_t period) {
  return idiv(phase * 256, period);
}

void single_tone(uint32_t mask, int duration, int freq) {
  const int32_t period1 = tone_period(kSingleToneConstant, freq);
  make_output(mask);
  {
    const IrqMasked masked;
    const uint32_t limit = limit_of(duration);
    const uint32_t start = micros();
    int32_t freq1Interval = 0;
    mb_accum = static_cast<int32_t>(mask);
    while (micros_since(start) < limit) {
      const int32_t index = phase_index(freq1Interval, period1);
      mb_operand = (sin_tbl[index] + 128) >> 3;
      sample_frame();
      freq1Interval = imod(freq1Interval + kPhaseStep, period1);
    }
  }
  make_input(mask);
}

void two_tones(uint32_t mask, int duration, int freq1, int freq2) {
  const int32_t period1 = tone_period(kTwoToneConstant, freq1);
  const int32_t period2 = tone_period(kTwoToneConstant, freq2);
  make_output(mask);
  {
    const IrqMasked masked;
    const uint32_t limit = limit_of(duration);
    const uint32_t start = micros();
    int32_t freq1Interval = 0;
    int32_t freq2Interval = 0;
    mb_accum = static_cast<int32_t>(mask);
    while (micros_since(start) < limit) {
      const int32_t index1 = phase_index(freq1Interval, period1);
      const int32_t index2 = phase_index(freq2Interval, period2);
      mb_operand = ((sin_tbl[index1] + 128) >> 4) + ((sin_tbl[index2] + 128) >> 4);
      sample_frame();
      freq1Interval = imod(freq1Interval + kPhaseStep, period1);
      freq2Interval = imod(freq2Interval + kPhaseStep, period2);
    }
  }
  make_input(mask);
}

}  // namespace

extern "C" {

// 127 x sin(2 pi i / 256), rounded.
const int8_t sin_tbl[256] = {
    0,    3,    6,    9,    12,   16,   19,   22,
    25,   28,   31,   34,   37,   40,   43,   46,  // 0
    49,   51,   54,   57,   60,   63,   65,   68,
    71,   73,   76,   78,   81,   83,   85,   88,  // 16
    90,   92,   94,   96,   98,   100,  102,  104,
    106,  107,  109,  111,  112,  113,  115,  116,  // 32
    117,  118,  120,  121,  122,  122,  123,  124,
    125,  125,  126,  126,  126,  127,  127,  127,  // 48
    127,  127,  127,  127,  126,  126,  126,  125,
    125,  124,  123,  122,  122,  121,  120,  118,  // 64
    117,  116,  115,  113,  112,  111,  109,  107,
    106,  104,  102,  100,  98,   96,   94,   92,  // 80
    90,   88,   85,   83,   81,   78,   76,   73,
    71,   68,   65,   63,   60,   57,   54,   51,  // 96
    49,   46,   43,   40,   37,   34,   31,   28,
    25,   22,   19,   16,   12,   9,    6,    3,  // 112
    0,    -3,   -6,   -9,   -12,  -16,  -19,  -22,
    -25,  -28,  -31,  -34,  -37,  -40,  -43,  -46,  // 128
    -49,  -51,  -54,  -57,  -60,  -63,  -65,  -68,
    -71,  -73,  -76,  -78,  -81,  -83,  -85,  -88,  // 144
    -90,  -92,  -94,  -96,  -98,  -100, -102, -104,
    -106, -107, -109, -111, -112, -113, -115, -116,  // 160
    -117, -118, -120, -121, -122, -122, -123, -124,
    -125, -125, -126, -126, -126, -127, -127, -127,  // 176
    -127, -127, -127, -127, -126, -126, -126, -125,
    -125, -124, -123, -122, -122, -121, -120, -118,  // 192
    -117, -116, -115, -113, -112, -111, -109, -107,
    -106, -104, -102, -100, -98,  -96,  -94,  -92,  // 208
    -90,  -88,  -85,  -83,  -81,  -78,  -76,  -73,
    -71,  -68,  -65,  -63,  -60,  -57,  -54,  -51,  // 224
    -49,  -46,  -43,  -40,  -37,  -34,  -31,  -28,
    -25,  -22,  -19,  -16,  -12,  -9,   -6,   -3,  // 240
};

void PWM(int pin, int duty, int duration) {
  const uint32_t mask = hwlib::pin(pin);
  mb_operand = duty & kDutyMask;
  make_output(mask);
  if (mb_operand != 0) {
    drive_high(mask);
  } else {
    drive_low(mask);
  }
  {
    const IrqMasked masked;
    const int32_t d = mb_operand;
    const uint32_t limit = limit_of(duration);
    const uint32_t start = micros();
    if (d == kDutyFull || d == 0) {
      wait_until(start, limit);
    } else {
      // The time is looked at between whole periods only.
      while (micros_since(start) < limit) {
        countdown_test_first(d);
        drive_low(mask);
        countdown_test_first(kPwmSteps - d);
        drive_high(mask);
      }
    }
  }
  make_input(mask);
}

void FREQOUT(int pin, int duration, int freq1, int freq2) {
  // 0 is taken as 1; so is a negative frequency, which has no meaning.
  if (freq1 <= 0) freq1 = 1;
  const uint32_t mask = hwlib::pin(pin);
  if (freq2 <= 0) {
    single_tone(mask, duration, freq1);
  } else {
    two_tones(mask, duration, freq1, freq2);
  }
}

}  // extern "C"
