// A board that fast-forwards busy waits beside one that runs every
// instruction: the fast-forwards' tests drive both alike and expect them to
// end in the same state.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "board/machine.hpp"

namespace testsupport {

inline sim::MachineOptions skipping(bool skip) {
  sim::MachineOptions o;
  o.skip_poll_loops = skip;
  return o;
}

// Time, cycles, every register, the CPSR and the first `ram_bytes` of RAM.
inline void expect_same_state(sim::Machine& fast, sim::Machine& slow, std::size_t ram_bytes) {
  EXPECT_EQ(fast.now(), slow.now());
  EXPECT_EQ(fast.cycles(), slow.cycles());
  for (unsigned r = 0; r < 16; ++r) EXPECT_EQ(fast.reg(r), slow.reg(r)) << "r" << r;
  EXPECT_EQ(fast.cpsr(), slow.cpsr());
  EXPECT_EQ(fast.read_block(0x40000000, ram_bytes), slow.read_block(0x40000000, ram_bytes));
}

// A fixture of the two boards: `Board` is built from whether it skips.
template <class Board>
class SkipPair : public ::testing::Test {
 protected:
  Board fast{true}, slow{false};

  // Does the same to both boards.
  template <typename F>
  void both(F f) {
    f(fast);
    f(slow);
  }
};

}  // namespace testsupport
