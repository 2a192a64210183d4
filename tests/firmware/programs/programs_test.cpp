// Programs of one's own, in C (also built for a debugger, -Og) and in C++,
// built out of the tree: what ordinary code compiles into (run-time
// division, a function pointer table, a structure copy through memcpy, a
// switch table, a constructor) gives the right answers; a data abort is
// reported with the aborting load's address and the restart brings back
// initialised data and the constructed object. And a C program that uses
// what the standard C headers offer on the board.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "board/machine.hpp"

namespace {

using sim::kPicosPerSecond;

const std::string kFirstRun =
    "counter 1234 constructed 42\n"
    "divide -14 -2 571428571\n"
    "long 6999\n"
    "op0 91\n"
    "op1 77\n"
    "op2 588\n"
    "op3 12\n"
    "switch 9187640\n"
    "copy 1 3 0\n"
    "counter now 1235\n";

std::string hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", v);
  return text;
}

class OwnProgram : public ::testing::TestWithParam<const char*> {
 protected:
  sim::Machine m;
  void SetUp() override {
    m.load(GetParam());
    m.reset();
  }
};

TEST_P(OwnProgram, RunsAndRestartsFreshAfterAFault) {
  ASSERT_TRUE(m.run_until_output(kFirstRun, kPicosPerSecond)) << m.console_text();
  EXPECT_EQ(m.console_text(), kFirstRun);
  EXPECT_EQ(m.read32(m.symbol_or_throw("counter")), 1235u);

  m.console_input("f");  // the program then loads from reserved space
  const std::uint32_t load = m.symbol_or_throw("peek") & ~1u;
  const std::string fault = "Data Abort " + hex(load + 8) + "\n";
  ASSERT_TRUE(m.run_until_output(fault + kFirstRun, kPicosPerSecond)) << m.console_text();
  EXPECT_EQ(m.console_text(), kFirstRun + fault + kFirstRun)
      << "initialised data and the constructor's work are fresh after the restart";
}

std::string language(const ::testing::TestParamInfo<const char*>& program) {
  return program.index == 0 ? "C" : program.index == 1 ? "CForTheDebugger" : "Cxx";
}

INSTANTIATE_TEST_SUITE_P(CAndCxx, OwnProgram,
                         ::testing::Values(PROGRAM_C_ELF, PROGRAM_C_DEBUG_ELF, PROGRAM_CPP_ELF),
                         language);

TEST(StandardHeaders, WhatTheBoardHasOfThemWorks) {
  sim::Machine m;
  m.load(PROGRAM_STD_HEADERS_ELF);
  m.reset();
  const std::string expected =
      "stdint 4 8589, stdbool 1\n"
      "string \"motor on\" 8 0 #\n"
      "stdlib 5 42 -17 7\n"
      "ctype A10001 101001  00100 Z10000 ?00010 0\n";
  ASSERT_TRUE(m.run_until_output(expected, kPicosPerSecond)) << m.console_text();
  EXPECT_EQ(m.console_text(), expected);
}

}  // namespace
