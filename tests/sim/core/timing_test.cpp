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
