// Signed division and remainder (velmora unit, Thumb state).
//
// Computed on magnitudes in unsigned arithmetic, which has no overflow, so
// INT32_MIN / -1 is defined (INT32_MIN, remainder 0) as the run-time division
// routines give it, and a divisor of 0 answers 0 instead of trapping.
#include "velmora.h"

namespace {

uint32_t magnitude(int32_t v) {
  return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

int32_t with_sign(uint32_t m, bool negative) {
  return static_cast<int32_t>(negative ? 0u - m : m);
}

}  // namespace

extern "C" {

int32_t idiv(int32_t x, int32_t y) {
  if (y == 0) return 0;
  return with_sign(magnitude(x) / magnitude(y), (x < 0) != (y < 0));
}

int32_t imod(int32_t x, int32_t y) {
  if (y == 0) return 0;
  return with_sign(magnitude(x) % magnitude(y), x < 0);
}

}  // extern "C"
