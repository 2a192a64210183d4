// Simulated time: cycles per instruction class, the CPU clock following the
// PLL, flash wait states following the memory accelerator, the bus stall of
// APB accesses, and register accesses timed at their own instruction.
#include <cstdint>
#include <string>
#include <vector>

#include "core_fixture.hpp"

namespace coretest {
namespace {

constexpr std::uint32_t MAMCR = 0xE01FC000, MAMTIM = 0xE01FC004, PLLCON = 0xE01FC080,
                        PLLCFG = 0xE01FC084, PLLSTAT = 0xE01FC088, PLLFEED = 0xE01FC08C,
                        APBDIV = 0xE01FC100;
constexpr std::uint32_t T0MR1 = 0xE000401C;
constexpr std::uint32_t kPlock = 1u << 10;

// subs r0, r0, #1; bne .-4; bx lr  -- 4 cycles per iteration from RAM
const std::vector<std::uint32_t> kRamLoop = {0xE2500001, 0x1AFFFFFD, kArmBxLr};

class Timing : public Booted {
 protected:
  void SetUp() override {
    Booted::SetUp();
    enter_mode(Mode::Sys);
  }

  struct Cost {
    std::uint64_t cycles;
    Picos time;
  };
  // Cycles and time of `iterations` extra iterations of the routine at addr.
  Cost extra(std::uint32_t addr, std::uint32_t base_n, std::uint32_t extra_n) {
    auto measure = [&](std::uint32_t n) {
      const std::uint64_t c0 = m.cycles();
      const Picos t0 = m.now();
      EXPECT_TRUE(m.call(addr, {n}));
      return Cost{m.cycles() - c0, m.now() - t0};
    };
    const Cost a = measure(base_n), b = measure(base_n + extra_n);
    return {b.cycles - a.cycles, b.time - a.time};
  }

  void feed() {
    m.write32(PLLFEED, 0xAA);
    m.write32(PLLFEED, 0x55);
  }
  void connect_pll() {
    m.write32(PLLCFG, 0x22);  // M = 3, P = 2
    m.write32(PLLCON, 1);
    feed();
    ASSERT_TRUE(m.run_until([&] { return (m.read32(PLLSTAT) & kPlock) != 0; }, kPicosPerMilli));
    m.write32(PLLCON, 3);
    feed();
  }
};

// Tick and time conversions agree with plain 128-bit arithmetic, for the
// chip's clocks and for frequencies whose ratio to picoseconds does not reduce.
TEST(TickConversions, MatchWideArithmetic) {
  const std::uint64_t clocks[] = {60'000'000, 15'000'000,  20'000'000, 14'745'600,
                                  32'768,     999'999'937, 1};
  const std::uint64_t counts[] = {0,
                                  1,
                                  2,
                                  3,
                                  59'999'999,
                                  60'000'001,
                                  1'000'000'007,
                                  123'456'789'012'345,
                                  4'000'000'000'000'000};
  for (const std::uint64_t hz : clocks) {
    for (const std::uint64_t n : counts) {
      SCOPED_TRACE(std::to_string(hz) + " Hz, " + std::to_string(n));
      const sim::Wide ps = static_cast<sim::Wide>(n) * kPicosPerSecond;
      if ((ps + hz - 1) / hz <= ~0ull) {
        const auto t = static_cast<Picos>((ps + hz - 1) / hz);
        EXPECT_EQ(sim::time_of_ticks(n, hz), t);
        EXPECT_EQ(sim::ticks_in(t, hz), n);
      }
      const sim::Wide ticks = static_cast<sim::Wide>(n) * hz / kPicosPerSecond;
      EXPECT_EQ(sim::ticks_in(n, hz), static_cast<std::uint64_t>(ticks));
    }
  }
}

TEST_F(Timing, CpuSpeedFollowsThePllFeed) {
  put_arm(kRamLoop);
  const Cost at_osc = extra(kCode, 100, 10000);
  EXPECT_EQ(at_osc.cycles, 40000u);
  EXPECT_NEAR(static_cast<double>(at_osc.time), 40000 * 50'000.0, 2.0) << "20 MHz oscillator";

  // A feed broken by another access to the block changes nothing.
  m.write32(PLLCFG, 0x22);
  m.write32(PLLCON, 3);
  m.write32(PLLFEED, 0xAA);
  (void)m.read32(PLLSTAT);
  m.write32(PLLFEED, 0x55);
  m.run_for(kPicosPerMilli);
  EXPECT_EQ(m.clocks().cclk_hz(), 20'000'000u);

  connect_pll();
  EXPECT_EQ(m.clocks().cclk_hz(), 60'000'000u);
  const Cost at_pll = extra(kCode, 100, 10000);
  EXPECT_EQ(at_pll.cycles, 40000u);
  EXPECT_NEAR(static_cast<double>(at_pll.time), 40000 * 1e12 / 60e6, 2.0) << "60 MHz";
}

TEST_F(Timing, FlashWaitStatesFollowTheMemoryAccelerator) {
  struct Case {
    std::uint32_t mamcr, mamtim, cycles_per_iteration;
  };
  // subs (1) + bne (3): MAM off pays MAMTIM-1 per fetch and twice more for
  // the refill after the branch; partial pays once per block entry; full
  // keeps a loop's line in its buffers.
  const Case cases[] = {{0, 7, 28}, {0, 3, 12}, {1, 3, 6}, {2, 3, 4}, {2, 1, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mamcr * 10 + c.mamtim);
    m.write32(MAMCR, 0);  // MAMTIM is changed with the MAM off
    m.write32(MAMTIM, c.mamtim);
    m.write32(MAMCR, c.mamcr);
    EXPECT_EQ(extra(sym("spin"), 10, 1000).cycles, 1000u * c.cycles_per_iteration);
  }
  EXPECT_EQ(m.read32(MAMCR), 2u);
  put_arm(kRamLoop);
  EXPECT_EQ(extra(kCode, 10, 1000).cycles, 4000u) << "RAM has no wait states";
  // A data read from flash by code in RAM: ldr (3) + subs (1) + bne (3), and
  // MAMTIM-1 for the read unless the MAM is fully on.
  put_arm({0xE3A02A01, 0xE5921000, 0xE2500001, 0x1AFFFFFC, kArmBxLr});  // r2 = 0x1000; loop
  const Case reads[] = {{0, 3, 9}, {1, 3, 9}, {1, 4, 10}, {2, 3, 7}, {1, 1, 7}};
  for (const Case& c : reads) {
    SCOPED_TRACE("data read " + std::to_string(c.mamcr * 10 + c.mamtim));
    m.write32(MAMCR, 0);
    m.write32(MAMTIM, c.mamtim);
    m.write32(MAMCR, c.mamcr);
    EXPECT_EQ(extra(kCode, 10, 1000).cycles, 1000u * c.cycles_per_iteration);
  }
}

// Instruction costs as the ARM7TDMI counts them, for the cases that depend
// on run-time values: a failed condition is one S cycle, a multiply's m
// follows its operand's significant bytes, and the fetch after a branch not
// taken is sequential (no flash wait with the MAM on). In RAM and in flash
// with the MAM fully on (MAMTIM 3: 2 wait cycles per non-sequential fetch
// outside the lines the MAM holds).
TEST_F(Timing, CyclesAsTheCoreCountsThem) {
  const std::uint32_t nop = 0xE1A02002, cmp_r0_r0 = 0xE1500000, cmp_r0_1 = 0xE3500001;
  const std::uint16_t tnop = 0x0012, tcmp_r0_r0 = 0x4280, tcmp_r0_1 = 0x2801;
  struct Case {
    const char* what;
    std::vector<std::uint32_t> arm;  // before the final bx lr
    std::vector<std::uint16_t> thumb;
    std::uint32_t r0, r1;
    std::uint64_t ram, flash;  // cycles of the instructions before bx lr, in each memory
  };
  const Case cases[] = {
      // cmp; bne over a nop: not taken 1 + 1 + nop 1; taken 1 + 3, in flash +2 only for a
      // target outside the 16-byte line the MAM holds (over four nops, Thumb six)
      {"bne not taken", {cmp_r0_r0, 0x1A000000, nop}, {}, 0, 0, 3, 3},
      {"bne taken within its line", {cmp_r0_1, 0x1A000000, nop}, {}, 0, 0, 4, 4},
      {"bne taken to the next line", {cmp_r0_1, 0x1A000003, nop, nop, nop, nop}, {}, 0, 0, 4, 6},
      {"Thumb bne not taken", {}, {tcmp_r0_r0, 0xD100, tnop}, 0, 0, 3, 3},
      {"Thumb bne taken within its line", {}, {tcmp_r0_1, 0xD100, tnop}, 0, 0, 4, 4},
      {"Thumb bne taken to the next line",
       {},
       {tcmp_r0_1, 0xD105, tnop, tnop, tnop, tnop, tnop, tnop},
       0,
       0,
       4,
       6},
      // ldmne sp, {r1-r4}: skipped 1, else 4 + 2
      {"ldmne skipped", {cmp_r0_r0, 0x189D001E}, {}, 0, 0, 2, 2},
      {"ldmne executed", {cmp_r0_1, 0x189D001E}, {}, 0, 0, 7, 7},
      {"strne skipped", {cmp_r0_r0, 0x158D1000}, {}, 0, 0, 2, 2},
      // mul r0, r1, r2 (r2 = r1 here): 1 + m
      {"mul by 0x12345678", {0xE1A02001, 0xE0000291}, {}, 0, 0x12345678, 1 + 5, 1 + 5},
      {"mul by 0x123456", {0xE1A02001, 0xE0000291}, {}, 0, 0x123456, 1 + 4, 1 + 4},
      {"mul by 0x1234", {0xE1A02001, 0xE0000291}, {}, 0, 0x1234, 1 + 3, 1 + 3},
      {"mul by 0x12", {0xE1A02001, 0xE0000291}, {}, 0, 0x12, 1 + 2, 1 + 2},
      {"mul by -2", {0xE1A02001, 0xE0000291}, {}, 0, 0xFFFFFFFE, 1 + 2, 1 + 2},
      // umull r0, r1, r2, r3 (r3 = r1): 1 + m + 1, m counting leading zeros only
      {"umull by 0xCCCCCCCD", {0xE1A03001, 0xE0810392}, {}, 0, 0xCCCCCCCD, 1 + 6, 1 + 6},
      {"umull by -2", {0xE1A03001, 0xE0810392}, {}, 0, 0xFFFFFFFE, 1 + 6, 1 + 6},
      {"smull by -2", {0xE1A03001, 0xE0C10392}, {}, 0, 0xFFFFFFFE, 1 + 3, 1 + 3},
      {"umull by 10", {0xE1A03001, 0xE0810392}, {}, 0, 10, 1 + 3, 1 + 3},
      // muls r0, r1: m from r0
      {"Thumb mul of 0x12345678", {}, {0x4348}, 0x12345678, 3, 5, 5},
      {"Thumb mul of 7", {}, {0x4348}, 7, 3, 2, 2},
  };
  m.write32(MAMCR, 0);
  m.write32(MAMTIM, 3);
  m.write32(MAMCR, 2);
  for (const std::uint32_t at : {kCode, 0x6000u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (at == kCode ? " in RAM" : " in flash"));
      const bool thumb = c.arm.empty();
      auto cycles_of = [&](bool body) {
        if (thumb) {
          std::vector<std::uint16_t> code = body ? c.thumb : std::vector<std::uint16_t>{};
          code.push_back(kThumbBxLr);
          put_thumb(code, at);
        } else {
          std::vector<std::uint32_t> code = body ? c.arm : std::vector<std::uint32_t>{};
          code.push_back(kArmBxLr);
          put_arm(code, at);
        }
        m.call(at | (thumb ? 1 : 0), {c.r0, c.r1});  // translated once
        const std::uint64_t c0 = m.cycles();
        EXPECT_TRUE(m.call(at | (thumb ? 1 : 0), {c.r0, c.r1}));
        return m.cycles() - c0;
      };
      const std::uint64_t base = cycles_of(false);
      EXPECT_EQ(cycles_of(true) - base, at == kCode ? c.ram : c.flash);
    }
  }
}

TEST_F(Timing, RegisterAccessesAreTimedAtTheirInstruction) {
  // str r1, [r0]; ten movs; str r1, [r0]; bx lr
  std::vector<std::uint32_t> code = {0xE5801000};
  for (int i = 0; i < 10; ++i) code.push_back(0xE1A02002);
  code.push_back(0xE5801000);
  code.push_back(kArmBxLr);
  put_arm(code);
  struct Case {
    std::uint32_t apbdiv;
    std::uint32_t stall;  // one PCLK in CCLKs, plus one CCLK
  };
  for (const Case c : {Case{0, 5}, Case{2, 3}, Case{1, 2}}) {
    SCOPED_TRACE(c.apbdiv);
    m.write32(APBDIV, c.apbdiv);
    m.clear_register_trace();
    m.trace_registers(true);
    ASSERT_TRUE(m.call(kCode, {T0MR1, 7}));
    m.trace_registers(false);
    const auto& t = m.register_trace();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].pc, kCode);
    EXPECT_EQ(t[1].pc, kCode + 44);
    EXPECT_TRUE(t[0].write && t[1].write);
    EXPECT_EQ(t[1].addr, T0MR1);
    EXPECT_EQ(t[1].value, 7u);
    const std::uint64_t cycles = 2 + c.stall + 10;  // STR, its stall, the movs
    EXPECT_EQ(t[1].time - t[0].time, cycles * 50'000u);
  }
}

}  // namespace
}  // namespace coretest
