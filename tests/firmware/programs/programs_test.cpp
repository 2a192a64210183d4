// Programs of one's own, in C (also built for a debugger, -Og) and in C++,
// built out of the tree: what ordinary code compiles into (run-time
// division, a function pointer table, a structure copy through memcpy, a
// switch table, a constructor) gives the right answers; a data abort is
// reported with the aborting load's address and the restart brings back
// initialised data and the constructed object; the simulator's command line
// names the fault's source line, and can end the run there. And a C program
// that uses what the standard C headers offer on the board.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../../support/command.hpp"
#include "board/fault_report.hpp"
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

// The line of the C program that holds `text`.
unsigned source_line_of(const std::string& text) {
  std::ifstream in(PROGRAM_C_SOURCE);
  std::string line;
  for (unsigned n = 1; std::getline(in, line); ++n)
    if (line.find(text) != std::string::npos) return n;
  return 0;
}

TEST(OwnProgramFault, TheCommandLineNamesTheSourceLineAndCanEndThere) {
  sim::Machine probe;
  probe.load(PROGRAM_C_ELF);
  char load[16];
  std::snprintf(load, sizeof load, "0x%08x", probe.symbol_or_throw("peek") & ~1u);
  const std::string report = std::string("data abort at ") + load +
                             " (constructs.c:" + std::to_string(source_line_of("return *where;")) +
                             ", peek): read from 0x00100000";
  const std::string run = std::string(SIM_EXECUTABLE) + " --console stdio --input f " +
                          "--stop-after 0.3 " + PROGRAM_C_ELF;

  const testsupport::Result goes_on = testsupport::run(run);
  EXPECT_EQ(goes_on.status, 0) << goes_on.out;
  EXPECT_NE(goes_on.out.find("lpc2103-sim: [0.0"), std::string::npos) << goes_on.out;
  EXPECT_NE(goes_on.out.find(report + "\n"), std::string::npos) << goes_on.out;
  EXPECT_NE(goes_on.out.find("Data Abort "), std::string::npos) << "the firmware's own line stays";

  const testsupport::Result ends = testsupport::run(run + " --exit-on-fault");
  EXPECT_EQ(ends.status, 3) << ends.out;
  EXPECT_NE(ends.out.find(report + "\n"), std::string::npos) << ends.out;
  EXPECT_EQ(ends.out.find("Data Abort "), std::string::npos)
      << "the run ends at the fault, before the handler prints: " << ends.out;
}

// The linker leaves the lines of the code it dropped at address 0, over the
// vector table: a fault there names the vectors' own source, not a function
// the image does not hold (isr.cpp's restoreIRQ, in this program).
TEST(OwnProgramFault, AnAddressInTheVectorsNamesTheVectorsSource) {
  const sim::SourceLines lines(PROGRAM_C_ELF);
  for (const std::uint32_t addr : {0x0u, 0x4u, 0xCu, 0x18u}) {
    const auto at = lines.at(addr);
    ASSERT_TRUE(at.has_value()) << addr;
    EXPECT_EQ(at->file, "crt0.S") << addr;
    EXPECT_EQ(at->function, "") << addr;
  }
  sim::Machine probe;
  probe.load(PROGRAM_C_ELF);
  const auto peek = lines.at(probe.symbol_or_throw("peek"));
  ASSERT_TRUE(peek.has_value());
  EXPECT_EQ(peek->function, "peek") << "kept code keeps its lines";
}

TEST(FaultReporter, TellsEachAddressOnceAndCountsTheRepeats) {
  const sim::SourceLines none;  // an image without debug information
  sim::FaultReporter r(none);
  const sim::Fault abort{sim::FaultKind::DataAbort, 1500 * sim::kPicosPerMicro, 0x110, 0, true};
  sim::Fault stray{sim::FaultKind::StrayIrq, 2 * sim::kPicosPerSecond, 0x200};
  stray.channels = (1u << 4) | (1u << 13);
  EXPECT_EQ(r.report(abort), "[0.001500 s] data abort at 0x00000110: write to 0x00000000");
  EXPECT_EQ(r.report(stray),
            "[2.000000 s] stray IRQ at 0x00000200: VIC channels 4, 13 enabled with no vector slot");
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(r.report(abort).has_value());
  EXPECT_FALSE(r.report(stray).has_value());
  const std::vector<std::string> want = {"data abort at 0x00000110: 3 more times after the first",
                                         "stray IRQ at 0x00000200: 1 more time after the first"};
  EXPECT_EQ(r.repeats(), want);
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
