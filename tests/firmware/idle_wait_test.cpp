// The walkthrough's key wait (a call per poll, registers pushed and popped)
// is fast-forwarded, and the firmware cannot tell: a board that skips and one
// that runs every instruction show the same state, cycle count and times.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "../support/skip_pair.hpp"
#include "board/machine.hpp"

namespace fwtest {
namespace {

using sim::kPicosPerMicro;
using sim::kPicosPerMilli;
using sim::kPicosPerSecond;
using sim::Picos;

struct Board {
  explicit Board(bool skip) : m(testsupport::skipping(skip)) {
    m.load(FIRMWARE_ELF);
    m.reset();
    m.attach("compass:cal=P0.13,status=P0.19");
  }
  sim::Machine m;
};

class IdleWait : public ::testing::Test {
 protected:
  Board fast{true}, slow{false};

  template <typename F>
  void both(F f) {
    f(fast.m);
    f(slow.m);
  }

  void expect_same(const std::string& where) {
    SCOPED_TRACE(where);
    testsupport::expect_same_state(fast.m, slow.m, 0x2000);
    const auto& a = fast.m.console_output();
    const auto& b = slow.m.console_output();
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].time, b[i].time) << "byte " << i;
      EXPECT_EQ(a[i].byte, b[i].byte) << "byte " << i;
    }
  }
};

TEST_F(IdleWait, StopsAnywhereInTheWaitAlike) {
  both([](sim::Machine& m) { ASSERT_TRUE(m.run_until_output(".\n", 2 * kPicosPerSecond)); });
  expect_same("prompt sent");
  // Odd lengths stop the run inside an iteration, in the called function too.
  const Picos steps[] = {1, 7 * kPicosPerMicro + 3, 250 * kPicosPerMilli + 12345,
                         3 * kPicosPerMicro, kPicosPerSecond / 3};
  for (const Picos step : steps) {
    both([&](sim::Machine& m) { m.run_for(step); });
    expect_same("after a further " + std::to_string(step) + " ps");
  }
  EXPECT_GT(fast.m.stats().skips, 0u);
  EXPECT_GT(fast.m.stats().skipped_iterations, 100000u) << "the wait was fast-forwarded";
}

TEST_F(IdleWait, KeysArriveAndAreAnsweredAtTheSameInstants) {
  both([](sim::Machine& m) { ASSERT_TRUE(m.run_until_output(".\n", 2 * kPicosPerSecond)); });
  // A stray key is read and dropped within a character time; "c" is
  // answered by the 500 ms pulse and the next prompt.
  const std::pair<const char*, Picos> keys[] = {{"x", 20 * kPicosPerMilli},
                                                {"c", 800 * kPicosPerMilli}};
  for (const auto& [key, answered] : keys) {
    both([&](sim::Machine& m) {
      m.run_for(100 * kPicosPerMilli + 17);
      m.console_input(key);
      m.run_for(answered);
    });
    expect_same(std::string("after '") + key + "'");
  }
  EXPECT_NE(fast.m.console_text().find("Point robot east"), std::string::npos)
      << fast.m.console_text();
}

// A run ends at the first instruction that starts at or after its end, not
// at the end of the block it falls in (the wait's blocks are up to 20 cycles
// long; its longest instruction takes 5).
TEST_F(IdleWait, RunsEndWithinAnInstructionOfTheirTime) {
  constexpr Picos kCycle = kPicosPerSecond / 60'000'000;
  both([](sim::Machine& m) { ASSERT_TRUE(m.run_until_output(".\n", 2 * kPicosPerSecond)); });
  for (const Picos d : {Picos{1}, 5 * kCycle + 1, 123 * kCycle + 7, kPicosPerMilli + 3 * kCycle,
                        kPicosPerSecond / 7}) {
    both([&](sim::Machine& m) {
      const Picos end = m.now() + d;
      m.run_for(d);
      EXPECT_GE(m.now(), end) << d;
      EXPECT_LE(m.now() - end, 5 * kCycle) << d << " ps, in " << m.reg(15);
    });
    expect_same("after " + std::to_string(d) + " ps");
  }
}

}  // namespace
}  // namespace fwtest
