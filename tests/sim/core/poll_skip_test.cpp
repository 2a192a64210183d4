// Poll-loop and counting-loop fast-forwards must be invisible: two machines,
// one skipping and one running every instruction, see the same values, times,
// cycle counts, interrupts and register state.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../../support/skip_pair.hpp"
#include "core_fixture.hpp"

namespace coretest {
namespace {

constexpr std::uint32_t T1TCR = 0xE0008004, T1MCR = 0xE0008014, T1MR0 = 0xE0008018;
constexpr std::uint32_t VICIntEnable = 0xFFFFF010, VICVectAddr0 = 0xFFFFF100,
                        VICVectCntl0 = 0xFFFFF200;
constexpr std::uint32_t U0LCR = 0xE000C00C, U0DLL = 0xE000C000, U0DLM = 0xE000C004,
                        PINSEL0 = 0xE002C000;

struct Board {
  explicit Board(bool skip) : m(testsupport::skipping(skip)) {
    m.load(image("poll.elf"));
    m.reset();
    EXPECT_TRUE(m.run_to("main", kPicosPerMilli));
    m.set_cpsr(m.cpsr() & ~kI);
  }
  std::uint32_t sym(const std::string& s) { return m.symbol_or_throw(s); }
  sim::Machine m;
};

class PollSkip : public testsupport::SkipPair<Board> {
 protected:
  void expect_same_state(const char* where) {
    SCOPED_TRACE(where);
    testsupport::expect_same_state(fast.m, slow.m, 0x200);
  }

  std::optional<std::uint32_t> call_both(const char* fn, std::vector<std::uint32_t> args,
                                         Picos timeout = 5 * kPicosPerSecond) {
    const auto a = fast.m.call(fn, args, timeout);
    const auto b = slow.m.call(fn, args, timeout);
    EXPECT_EQ(a, b) << fn;
    expect_same_state(fn);
    return a;
  }

  // UART0 on P0.0/P0.1, 8N1 at divisor 3 (the fastest rate), on both boards.
  void uart0_fast_8n1() {
    both([](Board& b) {
      b.m.write32(PINSEL0, 0x5);
      b.m.write32(U0LCR, 0x83);
      b.m.write32(U0DLL, 3);
      b.m.write32(U0DLM, 0);
      b.m.write32(U0LCR, 0x03);
    });
  }

  // Timer1 interrupts every `period` PCLKs (5 MHz) through slot 0.
  void timer1_interrupts(std::uint32_t period, bool once) {
    both([&](Board& b) {
      b.m.write32(VICVectAddr0, b.sym("irq_timer1"));
      b.m.write32(VICVectCntl0, 0x20 | 5);
      b.m.write32(VICIntEnable, 1u << 5);
      b.m.write32(T1MR0, period);
      b.m.write32(T1MCR, once ? 5 : 3);  // interrupt, and stop or reset
      b.m.write32(T1TCR, 1);
    });
  }
};

TEST_F(PollSkip, WaitsOnTheMicrosecondClockEndAlike) {
  for (const char* fn : {"wait_us", "wait_us_thumb"}) {
    for (const std::uint32_t us : {0u, 1u, 7u, 100u, 1234u, 50000u}) {
      SCOPED_TRACE(std::string(fn) + " " + std::to_string(us));
      const auto got = call_both(fn, {us});
      ASSERT_TRUE(got.has_value());
    }
  }
  EXPECT_GT(fast.m.stats().skips, 0u) << "the fast board skipped";
  EXPECT_LT(fast.m.stats().blocks * 100, slow.m.stats().blocks) << "and ran far fewer blocks";
}

// A wait whose loop crosses 0x400, where the first kilobyte of flash (seen
// through the remappable vector page) meets the rest: the decoded block must
// be the flash's instructions on both sides, so that the loop is skipped.
TEST_F(PollSkip, WaitAcrossTheVectorPageEdgeEndsAlike) {
  constexpr std::uint32_t kAt = 0x3F0;
  const std::vector<std::uint32_t> wait = {
      0xE59F2014,  // ldr r2, =T0 (the word at 0x40C)
      0xE592C008,  // ldr ip, [r2, #8]   start = T0TC
      0xE5923008,  // loop: ldr r3, [r2, #8]
      0xE043300C,  // sub r3, r3, ip
      0xE1500003,  // cmp r0, r3
      0x8AFFFFFB,  // bhi loop (at 0x404)
      0xE12FFF1E,  // bx lr
      0xE0004000,
  };
  std::vector<std::uint8_t> bytes(wait.size() * 4);
  std::memcpy(bytes.data(), wait.data(), bytes.size());
  both([&](Board& b) { b.m.write_block(kAt, bytes); });
  const auto a = fast.m.call(kAt, {20000}, kPicosPerSecond);
  const auto b = slow.m.call(kAt, {20000}, kPicosPerSecond);
  EXPECT_EQ(a, b);
  expect_same_state("wait across 0x400");
  EXPECT_GT(fast.m.stats().skips, 0u) << "the fast board skipped";
}

TEST_F(PollSkip, RecordedTickSequencesAreTheSame) {
  call_both("record_ticks", {fast.sym("buf"), 8, 333});
  std::vector<std::uint32_t> ticks;
  for (unsigned i = 0; i < 8; ++i) ticks.push_back(fast.m.read32(fast.sym("buf") + 4 * i));
  for (unsigned i = 1; i < 8; ++i) EXPECT_GE(ticks[i] - ticks[i - 1], 333u);
}

TEST_F(PollSkip, InterruptsDuringAWaitArriveAtTheSameInstruction) {
  timer1_interrupts(6851, false);  // every 1.3702 ms
  call_both("wait_us", {20000});
  EXPECT_EQ(fast.m.read32(fast.sym("ticks")), 14u);
  EXPECT_EQ(fast.m.read32(fast.sym("ticks")), slow.m.read32(slow.sym("ticks")));
}

// The second wait is entered afresh with the registers of the first: the
// fast board jumps from its first round on the kept proof, the flag (RAM)
// read anew.
TEST_F(PollSkip, WaitForAFlagSetByAnInterrupt) {
  for (int wait = 0; wait < 2; ++wait) {
    SCOPED_TRACE(wait);
    both([](Board& b) { b.m.write32(b.sym("flag"), 0); });
    const Picos start = fast.m.now();
    const auto recalled = fast.m.stats().recalled_skips;
    timer1_interrupts(15000, true);  // once, 3 ms from now
    call_both("wait_flag", {});
    EXPECT_GE(fast.m.now() - start, 3 * kPicosPerMilli);
    EXPECT_GT(fast.m.stats().skips, 0u);
    if (wait > 0) {
      EXPECT_GT(fast.m.stats().recalled_skips, recalled);
    }
  }
}

TEST_F(PollSkip, WaitForTheUartTransmitter) {
  uart0_fast_8n1();
  for (char c : std::string("ok")) call_both("send_and_wait", {static_cast<std::uint32_t>(c)});
  ASSERT_EQ(fast.m.console_output().size(), 2u);
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_EQ(fast.m.console_output()[i].time, slow.m.console_output()[i].time);
}

// Each send's wait is entered afresh with the registers of the last: the
// fast board jumps from its first round on what it proved the time before,
// unless what a round costs has changed since (flash wait states, the MAM's
// mode, PCLK's divider), when it must watch a round again.
TEST_F(PollSkip, TransmitterWaitsEnteredAfreshEndAlike) {
  constexpr std::uint32_t MAMCR = 0xE01FC000, MAMTIM = 0xE01FC004, APBDIV = 0xE01FC100;
  uart0_fast_8n1();
  const struct {
    const char* change;
    std::uint32_t reg, value;
  } sends[] = {{"none (the first proof)", 0, 0},  {"none", 0, 0},
               {"flash wait states", MAMTIM, 2},  {"MAM partly on", MAMCR, 1},
               {"MAM fully on", MAMCR, 2},        {"PCLK = CCLK", APBDIV, 1},
               {"none (after the changes)", 0, 0}};
  for (std::size_t i = 0; i < std::size(sends); ++i) {
    SCOPED_TRACE(sends[i].change);
    if (sends[i].reg) both([&](Board& b) { b.m.write32(sends[i].reg, sends[i].value); });
    const auto recalled = fast.m.stats().recalled_skips;
    call_both("send_and_wait", {static_cast<std::uint32_t>('a' + i)});
    if (i > 0 && !sends[i].reg) {
      EXPECT_GT(fast.m.stats().recalled_skips, recalled) << "jumped on the kept proof";
    }
  }
  EXPECT_GT(fast.m.stats().recalled_skips, 0u);
  // Stopped inside such a jump at every phase of a round (a cycle is 50 ns),
  // the registers the round writes show what it read, and one it writes
  // under a condition that fails while it stays (r0, the call's argument)
  // what it was. Here the loop is entered through its own branch with those
  // it writes stale (r2 = 0, Z set), as from its last round.
  constexpr std::uint32_t kAt = 0x1000, kMovne = 0x13A00005, kTst = 0xE3120040;
  std::vector<std::uint32_t> wait = {
      0xE59F101C,  // ldr r1, =U0LSR
      0xE3B02000,  // movs r2, #0
      0xEA000003,  // b 1f
      0xE1A00000,  // nop
      0xE5912000,  // 0: ldr r2, [r1]
      kTst,        // tst r2, #0x40
      kMovne,      // movne r0, #5 (or the tst again)
      0x0AFFFFFB,  // 1: beq 0b
      0xE12FFF1E,  // bx lr
      0xE000C014,
  };
  for (const std::uint32_t sixth : {kTst, kMovne}) {
    SCOPED_TRACE(sixth == kTst ? "no conditional write" : "movne r0");
    wait[6] = sixth;
    std::vector<std::uint8_t> bytes(wait.size() * 4);
    std::memcpy(bytes.data(), wait.data(), bytes.size());
    both([&](Board& b) { b.m.write_block(kAt, bytes); });
    const auto recalled = fast.m.stats().recalled_skips;
    for (unsigned phase = 0; phase <= 16; ++phase) {
      SCOPED_TRACE(phase);
      both([](Board& b) { b.m.write32(0xE000C000, 'z'); });
      const Picos timeout = phase == 0 ? kPicosPerMilli : 5 * kPicosPerMicro + phase * 50'000;
      for (Board* b : {&fast, &slow})
        EXPECT_EQ(b->m.call(kAt, {phase}, timeout).has_value(), phase == 0);
      expect_same_state("in the wait");
      both([](Board& b) { b.m.run_for(kPicosPerMilli); });
    }
    EXPECT_GT(fast.m.stats().recalled_skips, recalled);
  }
  ASSERT_EQ(fast.m.console_output().size(), std::size(sends) + 34);
  for (std::size_t i = 0; i < std::size(sends); ++i)
    EXPECT_EQ(fast.m.console_output()[i].time, slow.m.console_output()[i].time);
}

// A wait on TXD0's level (P0.0 through IOPIN) while UART0 sends 0x55: the
// pin changes at every bit although the transmitter, unwatched, makes no
// event per bit; the look at IOPIN must give the fast board the edges too,
// and an edge that comes after a poll's read but before the next round must
// not be skipped over.
TEST_F(PollSkip, WaitOnTheTransmittersPinSeesEveryBit) {
  uart0_fast_8n1();
  both([](Board& b) { b.m.write32(0xE000C000, 0x55); });
  const Picos start = fast.m.now();
  for (std::uint32_t level = 0; level < 4; ++level) {  // start bit, bit 0, bit 1, bit 2
    SCOPED_TRACE(level);
    ASSERT_TRUE(call_both("wait_pin", {1, level & 1}).has_value());
  }
  EXPECT_LT(fast.m.now() - start, 48 * kPicosPerMicro) << "four bits of 9.6 us, and the calls";
  ASSERT_TRUE(call_both("measure_while", {1, 0, 5000}).has_value()) << "with a time limit too";
}

TEST_F(PollSkip, StoppingInsideAWaitLeavesTheSameState) {
  for (const Picos t : {3 * kPicosPerMilli, 7 * kPicosPerMilli + 123 * kPicosPerMicro}) {
    const auto a = fast.m.call("wait_us", {100000}, t);
    const auto b = slow.m.call("wait_us", {100000}, t);
    EXPECT_FALSE(a.has_value());
    EXPECT_FALSE(b.has_value());
    expect_same_state("stopped inside the wait");
    both([](Board& x) { x.m.run_for(kPicosPerMilli); });
    expect_same_state("after running on");
  }
}

// Waits with conditional instructions in their round (movne, orrhi, cmpls):
// a pin level and a time limit tested together. The pin (P0.4) changes at
// the given time after the call, or never; the limit is short here, the
// rule the same as for a 1 s time-out.
TEST_F(PollSkip, WaitsWithConditionsInTheRoundEndAlike) {
  constexpr std::uint32_t kMask = 1u << 4, IOPIN = 0xE0028000;
  struct Case {
    const char* fn;
    std::uint32_t level;  // the pin's level the wait starts from (held or resting)
    std::uint32_t limit_us;
    std::vector<Picos> changes;  // from the call, each flipping the pin
    std::uint32_t want;
  };
  const Case cases[] = {
      {"measure_while", kMask, 3000, {}, 0},  // held past the limit
      {"measure_while", kMask, 3000, {1234 * kPicosPerMicro}, 1234},
      {"measure_while", 0, 3000, {}, 0},  // not held: at once
      {"wait_edge", kMask, 2500, {}, 0},  // at rest, never leaves
      {"wait_edge", kMask, 2500, {777 * kPicosPerMicro}, 1},
      {"wait_edge", 0, 2500, {}, 0},  // never comes to rest
      {"wait_edge", 0, 2500, {500 * kPicosPerMicro, 900 * kPicosPerMicro}, 1},
      {"wait_edge", 0, 2500, {500 * kPicosPerMicro}, 0},  // rests past the limit
  };
  std::vector<sim::Nets::DriverId> drivers;
  both([&](Board& b) { drivers.push_back(b.m.nets().add_driver("test")); });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fn) + " from " + std::to_string(c.level) + ", " +
                 std::to_string(c.changes.size()) + " changes");
    unsigned i = 0;
    both([&](Board& b) {
      const sim::Nets::DriverId d = drivers[i++];
      b.m.nets().drive(4, d, c.level ? sim::Drive::High : sim::Drive::Low);
      bool level = c.level != 0;
      for (const Picos at : c.changes) {
        level = !level;
        b.m.scheduler().schedule(b.m.now() + at, [&b, d, level] {
          b.m.nets().drive(4, d, level ? sim::Drive::High : sim::Drive::Low);
        });
      }
    });
    const auto got = call_both(c.fn, {kMask, c.level, c.limit_us});
    ASSERT_TRUE(got.has_value());
    EXPECT_NEAR(*got, c.want, 10) << "the call takes a few microseconds to set up";
    EXPECT_EQ(fast.m.read32(IOPIN), slow.m.read32(IOPIN));
    both([](Board& b) { b.m.run_for(50 * kPicosPerMicro); });
  }
  EXPECT_GT(fast.m.stats().skips, 0u) << "the fast board skipped";
  EXPECT_LT(fast.m.stats().blocks * 20, slow.m.stats().blocks) << "and ran far fewer blocks";
}

// Long waits made of short ones, jumped over whole rounds at once: the
// multiply's cost rises as the round count passes 256 and 65536, the add's
// countdown ends the outer loop.
TEST_F(PollSkip, LongWaitsOfShortWaitsEndAlike) {
  struct Case {
    const char* fn;
    std::uint32_t rounds, us;
  };
  const Case cases[] = {
      {"wait_steps", 1, 1000},
      {"wait_steps", 3000, 100},
      {"wait_steps", 66000, 20},
      {"wait_steps_add", 4, 100},
      {"wait_steps_add", 5000, 50},
      {"wait_steps", 3000, 7},  // rounds shorter than the way back: some polls find them over
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fn) + " " + std::to_string(c.rounds) + " x " + std::to_string(c.us) +
                 " us");
    const auto jumps = fast.m.stats().nested_skips;
    const Picos start = fast.m.now();
    ASSERT_TRUE(call_both(c.fn, {c.rounds, c.us}).has_value());
    EXPECT_GE(fast.m.now() - start, Picos{c.rounds} * c.us * kPicosPerMicro);
    if (c.rounds >= 1000 && c.us >= 20) {
      EXPECT_GT(fast.m.stats().nested_skips, jumps) << "jumped over whole rounds";
    }
  }
}

// Runs that end inside the long wait, at odd times, and interrupts that come
// in the middle of it.
TEST_F(PollSkip, StopsAndInterruptsInsideALongWaitLeaveTheSameState) {
  for (const Picos t :
       {150 * kPicosPerMilli + 1, 217 * kPicosPerMilli + 333 * kPicosPerMicro + 7}) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(fast.m.call("wait_steps", {5000, 100}, t).has_value());
    EXPECT_FALSE(slow.m.call("wait_steps", {5000, 100}, t).has_value());
    expect_same_state("stopped inside the wait");
    both([](Board& x) { x.m.run_for(3 * kPicosPerMilli + 5); });
    expect_same_state("after running on");
  }
  timer1_interrupts(250000 - 17, false);  // every 50 ms
  for (const char* fn : {"wait_steps", "wait_steps_add"}) {
    SCOPED_TRACE(fn);
    const auto jumps = fast.m.stats().nested_skips;
    call_both(fn, {3000, 100});
    EXPECT_EQ(fast.m.read32(fast.sym("ticks")), slow.m.read32(slow.sym("ticks")));
    EXPECT_GT(fast.m.stats().nested_skips, jumps + 3) << "between the interrupts";
  }
  EXPECT_GE(fast.m.read32(fast.sym("ticks")), 10u);
}

// Counting loops, on the same two boards.
using CountingSkip = PollSkip;

struct Call {
  const char* fn;
  std::vector<std::uint32_t> args;
};

TEST_F(CountingSkip, DelayLoopsEndAlike) {
  const std::vector<Call> calls = {
      {"count_down", {1}},
      {"count_down", {2}},
      {"count_down", {3}},
      {"count_down", {1000000}},
      {"count_down_thumb", {1}},
      {"count_down_thumb", {777777}},
      {"count_up", {0}},
      {"count_up", {1}},
      {"count_up", {5}},
      {"count_up", {300001}},
      {"count_up_thumb", {0}},
      {"count_up_thumb", {2}},
      {"count_up_thumb", {250000}},
      {"count_by", {0xFFF0BDC0, 7, 3}},  // from -1000000
      {"count_by", {0, 1000000, 1}},
      {"count_by", {5, 0x7FF00000, 0x00100000}},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(std::string(c.fn) + " " + std::to_string(c.args[0]));
    const auto skips = fast.m.stats().skips;
    ASSERT_TRUE(call_both(c.fn, c.args).has_value());
    if (c.args[0] >= 1000) {
      EXPECT_GT(fast.m.stats().skips, skips) << "skipped";
    }
  }
  EXPECT_LT(fast.m.stats().blocks * 100, slow.m.stats().blocks) << "and ran far fewer blocks";
}

// The same code copied into RAM and run there.
TEST_F(CountingSkip, DelayLoopsInRamEndAlike) {
  constexpr std::uint32_t kRamCode = 0x40001000;
  for (const auto& [fn, end] :
       {std::pair{"count_up", "count_up_end"}, std::pair{"count_up_thumb", "count_up_thumb_end"}}) {
    SCOPED_TRACE(fn);
    const std::uint32_t from = fast.sym(fn) & ~1u, size = fast.sym(end) - from;
    const std::uint32_t thumb = fast.sym(fn) & 1u;
    both([&](Board& b) { b.m.write_block(kRamCode, b.m.read_block(from, size)); });
    const auto skips = fast.m.stats().skips;
    const auto a = fast.m.call(kRamCode | thumb, {123457}, kPicosPerSecond);
    const auto b = slow.m.call(kRamCode | thumb, {123457}, kPicosPerSecond);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a, b);
    expect_same_state("in RAM");
    EXPECT_GT(fast.m.stats().skips, skips);
  }
}

// Stops swept in steps shorter than a cycle over the last iterations land on
// every instruction, the start of an iteration (where a jump lands) and the
// loop's exit too.
TEST_F(CountingSkip, StoppingInsideALoopLeavesTheSameState) {
  constexpr Picos kStep = 37 * kPicosPerMicro / 1000;  // under a cycle at 20 MHz
  for (const Call& c : std::vector<Call>{{"count_down", {300}},
                                         {"count_up", {150}},
                                         {"count_up_thumb", {150}},
                                         {"count_by", {0, 200, 1}}}) {
    Board probe{false};
    const Picos start = probe.m.now();
    ASSERT_TRUE(probe.m.call(c.fn, c.args, kPicosPerSecond).has_value());
    const Picos length = probe.m.now() - start;
    for (Picos t = length - 4 * kPicosPerMicro; t < length + 2 * kStep; t += kStep) {
      SCOPED_TRACE(std::string(c.fn) + " stopped at " + std::to_string(t));
      const auto a = fast.m.call(c.fn, c.args, t);
      const auto b = slow.m.call(c.fn, c.args, t);
      EXPECT_EQ(a, b);
      expect_same_state("stopped inside the loop");
      if (HasFailure()) return;
    }
    both([](Board& x) { x.m.run_for(kPicosPerMilli + 333); });
    expect_same_state("after running on");
  }
}

TEST_F(CountingSkip, InterruptsDuringALoopArriveAtTheSameInstruction) {
  timer1_interrupts(6851, false);  // every 1.3702 ms
  for (const Call& c :
       std::vector<Call>{{"count_up", {1000000}}, {"count_down_thumb", {1500000}}}) {
    SCOPED_TRACE(c.fn);
    const auto skips = fast.m.stats().skips;
    call_both(c.fn, c.args);
    EXPECT_GT(fast.m.read32(fast.sym("ticks")), 3u);
    EXPECT_EQ(fast.m.read32(fast.sym("ticks")), slow.m.read32(slow.sym("ticks")));
    EXPECT_GT(fast.m.stats().skips, skips + 3) << "skipped between the interrupts";
  }
}

// Close to counting loops, but not affine (or not free of the bus): run as
// they are. A counter that wraps before its exit is jumped no further than
// the wrap.
TEST_F(CountingSkip, LoopsOutsideTheRuleRunAsTheyAre) {
  for (const Call& c : std::vector<Call>{{"spin_mul", {20000}},
                                         {"spin_eor", {20001}},
                                         {"spin_cond", {20002}},
                                         {"spin_timer", {20003}}}) {
    SCOPED_TRACE(c.fn);
    const auto skips = fast.m.stats().skips;
    call_both(c.fn, c.args);
    EXPECT_EQ(fast.m.stats().skips, skips) << "not skipped";
  }
  const auto skips = fast.m.stats().skips;
  EXPECT_EQ(call_both("spin_wrap", {0xFFF00000u, 0x10}), 0u);
  EXPECT_GT(fast.m.stats().skips, skips);
}

}  // namespace
}  // namespace coretest
