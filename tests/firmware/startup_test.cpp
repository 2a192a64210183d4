// Start-up: the state the reset handler leaves for main, the status-register
// routines, the software restart through address 0, and the same boot run in
// straight lines of decoded instructions and one instruction at a time.
#include <cstdint>
#include <string>
#include <vector>

#include "firmware_fixture.hpp"

namespace fwtest {
namespace {

using sim::Mode;

constexpr std::uint32_t kI = 0x80, kF = 0x40, kT = 0x20, kModeMask = 0x1F;

struct ModeStacks {
  std::uint32_t und, abt, fiq, irq, svc, sys;
};

class Startup : public Firmware {
 protected:
  ModeStacks stacks() {
    return {m.banked_sp(Mode::Und), m.banked_sp(Mode::Abt), m.banked_sp(Mode::Fiq),
            m.banked_sp(Mode::Irq), m.banked_sp(Mode::Svc), m.banked_sp(Mode::Sys)};
  }

  // Fills initialised and zero-initialised data with a pattern that neither
  // the image nor a cleared word holds.
  void scribble_over_data() {
    const std::uint32_t from = sym("_data"), to = sym("_bss_end");
    m.write_block(from, std::vector<std::uint8_t>(to - from, 0xA5));
  }

  void expect_fresh_data() {
    const std::uint32_t data = sym("_data"), edata = sym("_edata"), etext = sym("_etext");
    EXPECT_EQ(m.read_block(data, edata - data), m.read_block(etext, edata - data))
        << "initialised data differs from its load image";
    const std::uint32_t bss = sym("_bss_start"), ebss = sym("_bss_end");
    EXPECT_EQ(m.read_block(bss, ebss - bss), std::vector<std::uint8_t>(ebss - bss, 0))
        << "zero-initialised data not cleared";
  }

  void expect_main_entry_state() {
    const std::uint32_t cpsr = m.cpsr();
    EXPECT_EQ(cpsr & kModeMask, static_cast<std::uint32_t>(Mode::Sys));
    EXPECT_TRUE(cpsr & kT) << "main runs in Thumb state";
    EXPECT_TRUE(cpsr & kI) << "IRQ masked";
    EXPECT_TRUE(cpsr & kF) << "FIQ masked";
  }
};

TEST_F(Startup, ResetLeavesEachModeItsStackAndFreshData) {
  scribble_over_data();
  m.reset();  // RAM keeps its contents over a reset
  ASSERT_TRUE(m.run_to("main", 10 * kPicosPerMilli));
  expect_main_entry_state();
  expect_fresh_data();

  const auto s = stacks();
  const std::uint32_t stack_end = sym("_stack_end");
  EXPECT_EQ(stack_end, 0x40001EDCu);
  EXPECT_EQ(s.und, stack_end);
  // Each stack directly below the previous one, in the reset handler's order.
  EXPECT_LT(s.abt, s.und);
  EXPECT_LT(s.fiq, s.abt);
  EXPECT_LT(s.irq, s.fiq);
  EXPECT_LT(s.svc, s.irq);
  EXPECT_LT(s.sys, s.svc);
  EXPECT_GE(s.irq - s.svc, 256u) << "IRQ stack at least as large as the table's";
  for (std::uint32_t sp : {s.und, s.abt, s.fiq, s.irq, s.svc, s.sys}) EXPECT_EQ(sp % 4, 0u);
  EXPECT_GT(s.sys, sym("_end"));
}

TEST_F(Startup, RestartThroughAddressZeroMatchesAReset) {
  ASSERT_TRUE(m.run_to("main", 10 * kPicosPerMilli));
  const auto fresh = stacks();
  boot();
  for (const Mode mode : {Mode::Und, Mode::Abt, Mode::Irq}) {
    SCOPED_TRACE(static_cast<unsigned>(mode));
    scribble_over_data();
    // As a fault handler leaves it: exception mode, IRQ masked, ARM state, a
    // deep stack.
    m.set_cpsr(static_cast<std::uint32_t>(mode) | kI | kF);
    m.set_reg(13, 0x40001E00);
    m.set_reg(15, 0);
    ASSERT_TRUE(m.run_to("main", 10 * kPicosPerMilli));
    expect_main_entry_state();
    expect_fresh_data();
    const auto s = stacks();
    EXPECT_EQ(s.und, fresh.und);
    EXPECT_EQ(s.abt, fresh.abt);
    EXPECT_EQ(s.fiq, fresh.fiq);
    EXPECT_EQ(s.irq, fresh.irq);
    EXPECT_EQ(s.svc, fresh.svc);
    EXPECT_EQ(s.sys, fresh.sys);
    boot();  // and the walkthrough starts again
  }
}

// --- status-register routines ---------------------------------------------

class MaskRoutines : public Firmware {
 protected:
  void SetUp() override {
    Firmware::SetUp();
    ASSERT_TRUE(m.run_to("main", 10 * kPicosPerMilli));  // System mode, nothing enabled yet
  }

  // Runs `fn(arg)` with the I bit as given on entry; returns {result, CPSR
  // after}.
  std::pair<std::uint32_t, std::uint32_t> run(const char* fn, bool masked_on_entry,
                                              std::vector<std::uint32_t> args = {}) {
    const std::uint32_t entry = (m.cpsr() & ~kI) | (masked_on_entry ? kI : 0);
    m.set_cpsr(entry);
    const std::uint32_t before = m.cpsr();
    const std::uint32_t result = call(fn, args);
    EXPECT_EQ(result & ~kT, before & ~kT) << fn << " must return the CPSR read on entry";
    return {result, m.cpsr()};
  }
};

TEST_F(MaskRoutines, EachChangesOnlyTheIBit) {
  struct {
    const char* fn;
    bool masked_on_entry;
    std::vector<std::uint32_t> args;
    bool masked_after;
  } const cases[] = {
      {"disableIRQ", false, {}, true},
      {"disableIRQ", true, {}, true},
      {"enableIRQ", true, {}, false},
      {"enableIRQ", false, {}, false},
      {"restoreIRQ", true, {0x00000000}, false},  // bit 7 clear unmasks
      {"restoreIRQ", false, {0x00000080}, true},  // bit 7 set masks
      {"restoreIRQ", true, {0xFFFFFF7F}, false},  // other bits of the value are ignored
      {"restoreIRQ", false, {0xFFFFFFFF}, true},
      {"restoreIRQ", false, {0x00000013}, false},  // a mode in the value changes no mode
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fn);
    const auto [result, after] = run(c.fn, c.masked_on_entry, c.args);
    EXPECT_EQ((after & kI) != 0, c.masked_after);
    EXPECT_EQ(after & kModeMask, static_cast<std::uint32_t>(Mode::Sys));
    EXPECT_TRUE(after & kF) << "FIQ stays masked";
    EXPECT_EQ(after & 0xF0000000, result & 0xF0000000) << "flags kept";
  }
}

TEST_F(MaskRoutines, NestedSectionsKeepTheOuterMask) {
  m.set_cpsr(m.cpsr() & ~kI);
  const std::uint32_t outer = call("disableIRQ");
  const std::uint32_t inner = call("disableIRQ");
  EXPECT_TRUE(inner & kI) << "the inner section saw IRQ masked";
  call("restoreIRQ", {inner});
  EXPECT_TRUE(m.cpsr() & kI) << "the inner restore must not unmask";
  call("restoreIRQ", {outer});
  EXPECT_FALSE(m.cpsr() & kI);
}

TEST_F(MaskRoutines, GetAndSetCpsr) {
  const std::uint32_t now = m.cpsr();
  EXPECT_EQ(call("__get_cpsr") & ~kT, now & ~kT);
  // Flags and control byte are written; the mode stays System here.
  call("__set_cpsr", {0x60000000u | kI | kF | static_cast<std::uint32_t>(Mode::Sys)});
  EXPECT_EQ(m.cpsr() & 0xF0000000, 0x60000000u);
  EXPECT_EQ(m.cpsr() & (kI | kF | kModeMask), kI | kF | static_cast<std::uint32_t>(Mode::Sys));
}

// The executor runs straight lines of decoded instructions, timing all but
// their first fetch as sequential; a breakpoint makes it run one
// instruction at a time through the core's step. Both must be the same
// board: from reset through the walkthrough's first prompt and a key (PLL,
// MAM, timer and UART interrupts, flash and RAM code), at every instant.
TEST(Execution, StraightLinesRunAsOneInstructionAtATime) {
  sim::MachineOptions no_skip;
  no_skip.skip_poll_loops = false;  // (a breakpoint turns skipping off)
  sim::Machine lines(no_skip), steps(no_skip);
  for (sim::Machine* m : {&lines, &steps}) {
    m->load(FIRMWARE_ELF);
    m->reset();
  }
  steps.set_breakpoint(0x7FFC);  // never reached: only makes every step a check
  const Picos slices[] = {20 * kPicosPerMilli, 60 * kPicosPerMilli, 70 * kPicosPerMilli};
  for (const Picos slice : slices) {
    lines.run_for(slice);
    EXPECT_FALSE(steps.run_until_breakpoint(slice));
    SCOPED_TRACE("at " + std::to_string(lines.now()) + " ps");
    ASSERT_EQ(lines.now(), steps.now());
    EXPECT_EQ(lines.cycles(), steps.cycles());
    for (unsigned r = 0; r < 16; ++r) EXPECT_EQ(lines.reg(r), steps.reg(r)) << "r" << r;
    EXPECT_EQ(lines.cpsr(), steps.cpsr());
    EXPECT_EQ(lines.read_block(0x40000000, 0x2000), steps.read_block(0x40000000, 0x2000));
    EXPECT_EQ(lines.console_text(), steps.console_text());
    if (slice == slices[1]) {
      lines.console_input("c");
      steps.console_input("c");
    }
  }
  EXPECT_NE(lines.console_text().find("Calibrating input is"), std::string::npos)
      << lines.console_text();
}

}  // namespace
}  // namespace fwtest
