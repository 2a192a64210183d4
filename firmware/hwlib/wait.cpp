// WAIT: the millisecond busy wait on the microsecond clock (statement
// library, ARM state).
#include "hwlib/wait.h"

#include "statement_io.hpp"

namespace {

// 4,200,000 ms = 4.2e9 us: the longest wait that one deadline on the 32-bit
// microsecond clock can express (2^32 us is about 4.295e9).
constexpr int kSingleDeadlineMaxMs = 4'200'000;
constexpr uint32_t kMicrosPerMilli = 1000;

}  // namespace

extern "C" void WAIT(int time) {
  const uint32_t start = hwlib::micros();
  if (time <= 0) return;
  if (time <= kSingleDeadlineMaxMs) {
    hwlib::wait_until(start, static_cast<uint32_t>(time) * kMicrosPerMilli);
    return;
  }
  // Each deadline is 1000 us after the previous deadline, not after the poll
  // that noticed it, so poll latencies do not add up.
  uint32_t deadline = start;
  for (int i = 0; i < time; ++i) {
    hwlib::wait_until(deadline, kMicrosPerMilli);
    deadline += kMicrosPerMilli;
  }
}
