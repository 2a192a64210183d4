// Timers: prescaling at its boundaries, match interrupt/reset/stop timing,
// 16-bit wrap, PCLK changes, match outputs on pins, captures and counter
// mode from the CAP pins.
#include "chip/timer.hpp"

#include "chip/lpc2103_map.hpp"
#include "chip/pads.hpp"
#include "model_fixture.hpp"

namespace modeltest {
namespace {

using sim::Timer;
using T = Timer;

// At 15 MHz a tick lasts 66,666.67 ps, not a whole number. Instants are therefore converted from
// the tick number as a whole, since adding up rounded single ticks would drift off the grid.
constexpr std::uint64_t kPclk = 15'000'000;

// Timers run on the fixture's scheduler and clocks, and are read at chosen instants. The timers
// take references to irq and pads, so those two must stay declared before them.
class TimerTest : public ModelTest {
 protected:
  IrqRecorder irq;
  sim::Pads pads{nets, log};
  Timer t0{sim::lpc2103::timer_config("TIMER0"), sched, clocks, irq, pads, log};
  Timer t2{sim::lpc2103::timer_config("TIMER2"), sched, clocks, irq, pads, log};

  TimerTest() {
    clocks.set(60'000'000, kPclk);
    t0.reset();  // a fresh PCLK grid from time 0
    t2.reset();
  }

  // Time of PCLK tick n after the start.
  static Picos tick(std::uint64_t n) { return ticks(n, kPclk); }
  std::uint32_t tc(Timer& t) { return t.read(T::TC, 4); }
  std::uint32_t pc(Timer& t) { return t.read(T::PC, 4); }
};

// TC counts once every PR + 1 PCLKs, with PC running 0..PR in between. For PR 14, TC is 0 and PC
// 14 one picosecond before tick 15, then 1 and 0 on it; the third count comes at tick 45.
TEST_F(TimerTest, PrescalerBoundaryAndOneTickPast) {
  for (std::uint32_t pr : {0u, 1u, 14u, 14999u}) {
    t0.reset();  // the PCLK grid restarts here
    // The reset puts the timer back to 0 but not the scheduler's clock, so each round measures
    // from its own start.
    const Picos start = sched.now();
    t0.write(T::PR, pr, 4);
    t0.write(T::TCR, T::kTcrEnable, 4);
    const std::uint64_t period = pr + 1;
    run_to(start + tick(period) - 1);
    EXPECT_EQ(tc(t0), 0u) << "PR " << pr << ": just before the first count";
    EXPECT_EQ(pc(t0), pr) << "PR " << pr;
    run_to(start + tick(period));
    EXPECT_EQ(tc(t0), 1u) << "PR " << pr << ": on the first count";
    EXPECT_EQ(pc(t0), 0u) << "PR " << pr;
    run_to(start + tick(3 * period) - 1);
    EXPECT_EQ(tc(t0), 2u) << "PR " << pr;
    run_to(start + tick(3 * period));
    EXPECT_EQ(tc(t0), 3u) << "PR " << pr;
  }
}

// PR 14 divides 15 MHz down to 1 MHz, so 60 s give 60,000,000 counts. The count has to be worked
// out from elapsed time, as no event advances it.
TEST_F(TimerTest, MicrosecondClockOverAMinute) {
  t0.write(T::PR, 14, 4);
  t0.write(T::TCR, T::kTcrEnable, 4);
  run_to(60 * kPicosPerSecond);
  EXPECT_EQ(tc(t0), 60'000'000u);
  EXPECT_EQ(sched.next_time(), sim::kNever) << "free counting needs no events";
}

TEST_F(TimerTest, ReadingTheCounterAheadOfTimeChangesNothing) {
  // The core reads TC at look-ahead instants and puts the clock back.
  t0.write(T::MR0, 500, 4);
  // This match puts an event at tick 501, beyond the look-ahead to 400. The reads must neither
  // fire it nor move it.
  t0.write(T::MCR, T::mcr_interrupt(0), 4);
  t0.write(T::TCR, T::kTcrEnable, 4);
  run_to(tick(10));
  sched.set_now_for_lookahead(tick(400));
  EXPECT_EQ(tc(t0), 400u);
  sched.set_now_for_lookahead(tick(10));
  EXPECT_EQ(tc(t0), 10u);
  EXPECT_EQ(sched.next_time(), tick(501));
}

// PC is compared with PR for equality only, so a PR written below the current PC is missed until
// PC has gone round all 32 bits.
TEST_F(TimerTest, PrescaleBelowTheCountRunsThroughTheWrap) {
  t0.write(T::PR, 10, 4);
  t0.write(T::TCR, T::kTcrEnable, 4);
  run_to(tick(8));
  ASSERT_EQ(pc(t0), 8u);
  t0.write(T::PR, 5, 4);
  const std::uint64_t to_match = (std::uint64_t{1} << 32) - 8 + 5;  // PC: 8 .. 2^32-1, 0 .. 5
  // From PC 8, 2^32 - 8 ticks lead to 0 and 5 more to the new PR. TC moves only on the tick after
  // that.
  run_to(tick(8 + to_match));
  EXPECT_EQ(tc(t0), 0u);
  EXPECT_EQ(pc(t0), 5u);
  run_to(tick(8 + to_match + 1));
  EXPECT_EQ(tc(t0), 1u);
  EXPECT_EQ(pc(t0), 0u);
}

TEST_F(TimerTest, MatchInterruptOnePclkAfterTheMatch) {
  t0.write(T::MR0, 10, 4);
  t0.write(T::MCR, T::mcr_interrupt(0), 4);
  t0.write(T::TCR, T::kTcrEnable, 4);
  // TC reaches 10 at tick 10 and holds it until tick 11, where the flag and the interrupt line
  // rise together.
  run_to(tick(11) - 1);
  EXPECT_EQ(tc(t0), 10u);
  EXPECT_EQ(t0.read(T::IR, 4), 0u);
  EXPECT_FALSE(irq.levels[sim::lpc2103::vic_channel::kTimer0]);
  run_to(tick(11));
  EXPECT_EQ(t0.read(T::IR, 4), 1u);
  EXPECT_TRUE(irq.levels[sim::lpc2103::vic_channel::kTimer0]);
  // Writing a 1 to a flag's bit in IR clears it, and the line falls with it.
  t0.write(T::IR, 1, 4);
  EXPECT_EQ(t0.read(T::IR, 4), 0u);
  EXPECT_FALSE(irq.levels[sim::lpc2103::vic_channel::kTimer0]);
  // The next match is a full 2^32 counts away.
  EXPECT_EQ(sched.next_time(), tick(11 + (std::uint64_t{1} << 32)));
}

TEST_F(TimerTest, ResetOnMatchGivesCyclesOfMrPlusOneCounts) {
  // PR 1: two PCLKs per count; MR0 4: counts 0..4, so ten PCLKs per cycle.
  t0.write(T::PR, 1, 4);
  t0.write(T::MR0, 4, 4);
  t0.write(T::MCR, T::mcr_reset(0), 4);
  t0.write(T::TCR, T::kTcrEnable, 4);
  EXPECT_EQ(sched.next_time(), sim::kNever) << "a reset alone is counting arithmetic";
  // Each value is the tick modulo 10, halved and rounded down: 10,000,006 leaves 6, so TC is 3.
  // The far entry crosses about a million resets in one step.
  const std::pair<std::uint64_t, std::uint32_t> expect[] = {
      {8, 4}, {9, 4}, {10, 0}, {11, 0}, {12, 1}, {18, 4}, {20, 0}, {10'000'006, 3}};
  for (auto [n, value] : expect) {
    run_to(tick(n));
    EXPECT_EQ(tc(t0), value) << "tick " << n;
  }
  // With the interrupt, it rises one PCLK after each TC = 4.
  t0.write(T::MCR, T::mcr_reset(0) | T::mcr_interrupt(0), 4);
  // TC was 3 at tick 10,000,006; it becomes 4 at 10,000,008, and the flag follows a PCLK later.
  EXPECT_EQ(sched.next_time(), tick(10'000'009));
}

// TC reaches 5 at tick 5 and the stop takes effect at tick 6, with the same one-PCLK delay as an
// interrupt. TC must not reach 6 on that tick.
TEST_F(TimerTest, StopOnMatchHoldsTcAndClearsTheEnable) {
  t0.write(T::MR1, 5, 4);
  t0.write(T::MCR, T::mcr_stop(1), 4);
  t0.write(T::TCR, T::kTcrEnable, 4);
  run_to(tick(6) - 1);
  EXPECT_EQ(t0.read(T::TCR, 4), T::kTcrEnable);
  run_to(tick(6));
  EXPECT_EQ(t0.read(T::TCR, 4), 0u);
  run_to(tick(1000));
  EXPECT_EQ(tc(t0), 5u);
  EXPECT_EQ(pc(t0), 0u);
  EXPECT_EQ(t0.read(T::IR, 4), 0u) << "no interrupt asked for";
}

TEST_F(TimerTest, SixteenBitTimerWrapsAndMatchesAtZero) {
  t2.write(T::TC, 0x1FFFE, 4);
  EXPECT_EQ(tc(t2), 0xFFFEu) << "16 bits wide";
  t2.write(T::MCR, T::mcr_interrupt(0), 4);  // MR0 = 0
  t2.write(T::TCR, T::kTcrEnable, 4);
  // Two ticks take TC from 0xFFFE through 0xFFFF to 0, and the match flag follows at tick 3.
  run_to(tick(2));
  EXPECT_EQ(tc(t2), 0u);
  EXPECT_EQ(t2.read(T::IR, 4), 0u);
  run_to(tick(3));
  EXPECT_EQ(t2.read(T::IR, 4), 1u) << "the wrap to 0 is a match on MR0 = 0";
  EXPECT_TRUE(irq.levels[sim::lpc2103::vic_channel::kTimer2]);
  // TC is already 1 at tick 3, so a full turn of 65,536 ticks brings it back to 1.
  run_to(tick(3 + 65536));
  EXPECT_EQ(tc(t2), 1u);
}

TEST_F(TimerTest, CounterResetHoldsUntilReleased) {
  t0.write(T::TCR, T::kTcrEnable, 4);
  run_to(tick(50));
  t0.write(T::TCR, T::kTcrEnable | T::kTcrReset, 4);
  run_to(tick(80));
  EXPECT_EQ(tc(t0), 0u);
  // Counting restarts from 0 at tick 80, which leaves 7 counts by tick 87.
  t0.write(T::TCR, T::kTcrEnable, 4);
  run_to(tick(87));
  EXPECT_EQ(tc(t0), 7u);
}

TEST_F(TimerTest, PclkChangeRebasesCountAndPendingMatch) {
  t0.write(T::PR, 14, 4);
  t0.write(T::MR0, 40, 4);
  t0.write(T::MCR, T::mcr_interrupt(0), 4);
  t0.write(T::TCR, T::kTcrEnable, 4);
  run_to(10 * kPicosPerMicro);
  // TC is 10 here. The next 10 us add 20 counts, and the last 10 up to the match take 5 us more.
  // The pending match event has to move too: at the old rate TC 40 would come at 40 us.
  clocks.set(60'000'000, 30'000'000);  // counts now take 0.5 us
  run_to(20 * kPicosPerMicro);
  EXPECT_EQ(tc(t0), 30u);
  // TC 40 at 25 us, the flag one 30 MHz PCLK later.
  run_to(25 * kPicosPerMicro + ticks(1, 30'000'000) - 1);
  EXPECT_EQ(t0.read(T::IR, 4), 0u);
  run_to(25 * kPicosPerMicro + ticks(1, 30'000'000));
  EXPECT_EQ(t0.read(T::IR, 4), 1u);
}

TEST_F(TimerTest, ExternalMatchTogglesItsPin) {
  constexpr unsigned kMat01Pin = 5;  // MAT0.1 on P0.5, PINSEL code 10
  pads.set_function(kMat01Pin, sim::PinFunction::Mat0_1);
  EXPECT_FALSE(nets.level(kMat01Pin)) << "EM1 starts low";
  // Recording starts once the pin belongs to the timer, so the history holds just the edges made
  // by matches.
  nets.keep_history(kMat01Pin);
  t0.write(T::MR1, 2, 4);
  t0.write(T::MCR, T::mcr_reset(1), 4);
  t0.write(T::EMR, 3u << 6, 4);  // EMC1 = toggle
  t0.write(T::TCR, T::kTcrEnable, 4);
  // Resetting at 2 makes a cycle of three ticks. Each match acts one PCLK after TC = 2, so the pin
  // toggles at ticks 3, 6 and 9.
  run_to(tick(10));
  const auto& h = nets.history(kMat01Pin);
  ASSERT_EQ(h.size(), 3u);
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(h[i].time, tick(3 * (i + 1)));
    EXPECT_EQ(h[i].level, i % 2 == 0);
  }
  EXPECT_EQ(t0.read(T::EMR, 4) & 0x2, 0x2u) << "EM1 reads the output level";

  // EMC "set" acts once: after that the match has nothing left to do.
  t0.write(T::EMR, 2u << 6, 4);
  // Three ticks are one whole cycle, so this run takes in one match wherever the count stands.
  run_for(tick(3));
  EXPECT_EQ(sched.next_time(), sim::kNever);
}

TEST_F(TimerTest, PwmModeOutputsLowFromZeroAndHighFromTheirMatch) {
  // MAT2.0 on P0.7, MAT2.1 on P0.8, MAT2.2 on P0.9 (code 10). A cycle of 10
  // counts (reset on MR3 = 9), one count per PCLK.
  constexpr unsigned kPins[3] = {7, 8, 9};
  const sim::PinFunction kMat[3] = {sim::PinFunction::Mat2_0, sim::PinFunction::Mat2_1,
                                    sim::PinFunction::Mat2_2};
  for (unsigned n = 0; n < 3; ++n) {
    pads.set_function(kPins[n], kMat[n]);
    nets.keep_history(kPins[n]);
  }
  t2.write(T::MR0, 0, 4);   // steady high from the first counted 0
  t2.write(T::MR1, 12, 4);  // never reached: steady low
  t2.write(T::MR2, 7, 4);   // high for counts 7, 8, 9
  t2.write(T::MR3, 9, 4);
  t2.write(T::MCR, T::mcr_reset(3), 4);
  t2.write(T::PWMCON, 0xF, 4);
  t2.write(T::TCR, T::kTcrEnable, 4);
  for (unsigned pin : kPins) EXPECT_FALSE(nets.level(pin)) << "P0." << pin << " starts low";
  // Channel 2 rises at tick 38 and would next fall at 41, so stopping just after 40 leaves seven
  // edges.
  run_to(tick(40) + 1);

  const auto& steady_high = nets.history(7);
  ASSERT_EQ(steady_high.size(), 1u);
  // The 0 that TC starts from does not count as a match. The first counted 0 is the reset at tick
  // 10, and the output follows one PCLK later.
  EXPECT_EQ(steady_high[0].time, tick(11));
  EXPECT_TRUE(nets.history(8).empty());
  const auto& h = nets.history(9);
  ASSERT_EQ(h.size(), 7u);
  for (unsigned i = 0; i < h.size(); ++i) {
    const unsigned cycle = i / 2;
    // TC 7 comes 7 ticks into a cycle and shows on the pin at 8; the reset at 10 shows at 11.
    // Edges thus fall at 8, 11, 18, 21 and so on.
    EXPECT_EQ(h[i].time, tick(10 * cycle + (i % 2 == 0 ? 8 : 11))) << "edge " << i;
    EXPECT_EQ(h[i].level, i % 2 == 0);
  }

  // Leaving PWM mode gives the pin back to EMR (EM2 is 0).
  t2.write(T::PWMCON, 0, 4);
  // The PWM output is still high at this instant, so a low level shows that EMR has taken over.
  EXPECT_FALSE(nets.level(9));
}

TEST_F(TimerTest, CaptureCopiesTheCountOnTheSelectedEdges) {
  const auto test = nets.add_driver("test");
  // Pulling the line low and then releasing it gives a falling and then a rising edge.
  auto edge_at = [&](std::uint64_t n, sim::Drive how) {
    run_to(tick(n));
    nets.drive(2, test, how);
  };
  t0.write(T::TCR, T::kTcrEnable, 4);
  t0.write(T::CCR, 0b101, 4);  // CAP0.0 rising, with its interrupt
  edge_at(10, sim::Drive::OpenDrainLow);
  edge_at(20, sim::Drive::Release);
  EXPECT_EQ(t0.read(T::CR0, 4), 0u) << "P0.2 is still GPIO: CAP0.0 sees nothing";
  pads.set_function(2, sim::PinFunction::Cap0_0);
  edge_at(30, sim::Drive::OpenDrainLow);
  edge_at(100, sim::Drive::Release);
  // With PR 0 and the timer enabled at time 0, TC equals the tick number, so the captured value is
  // the tick of the edge.
  EXPECT_EQ(t0.read(T::CR0, 4), 100u);
  // Bits 0 to 3 of IR belong to the four matches; the capture flags start at bit 4.
  EXPECT_EQ(t0.read(T::IR, 4), 1u << 4);
  EXPECT_TRUE(irq.levels[sim::lpc2103::vic_channel::kTimer0]);
  t0.write(T::IR, 1u << 4, 4);
  t0.write(T::CCR, 0b010, 4);  // falling only, no interrupt
  edge_at(150, sim::Drive::OpenDrainLow);
  edge_at(170, sim::Drive::Release);
  // The rising edge at tick 170 is not selected and must leave the value from 150 in place.
  EXPECT_EQ(t0.read(T::CR0, 4), 150u);
  EXPECT_EQ(t0.read(T::IR, 4), 0u);
  EXPECT_FALSE(irq.levels[sim::lpc2103::vic_channel::kTimer0]);
  t0.write(T::CR0, 5, 4);
  EXPECT_EQ(guest_errors("CR0"), 1) << "capture registers are read-only";
  EXPECT_EQ(t0.read(T::CR0, 4), 150u);
}

TEST_F(TimerTest, CounterModeCountsCapEdgesThroughMatchesAndTheWrap) {
  const auto test = nets.add_driver("test");
  // The pin is driven low before the timer gets it, so the first pulse starts with a clean rising
  // edge.
  nets.drive(28, test, sim::Drive::Low);
  pads.set_function(28, sim::PinFunction::Cap2_1);
  auto pulses = [&](int n) {
    for (int i = 0; i < n; ++i) {
      run_for(ticks(7, kPclk));
      nets.drive(28, test, sim::Drive::High);
      run_for(ticks(7, kPclk));
      nets.drive(28, test, sim::Drive::Low);
    }
  };
  t2.write(T::CTCR, 0b0101, 4);  // rising edges of CAP2.1
  // If the prescaler applied, the three pulses below would not give a single count.
  t2.write(T::PR, 5, 4);         // bypassed in counter mode
  t2.write(T::MR0, 3, 4);
  t2.write(T::MCR, T::mcr_interrupt(0) | T::mcr_reset(0), 4);
  t2.write(T::TCR, T::kTcrEnable, 4);
  run_for(kPicosPerMilli);
  EXPECT_EQ(tc(t2), 0u) << "PCLK does not count";
  pulses(3);
  EXPECT_EQ(tc(t2), 3u);
  EXPECT_EQ(t2.read(T::IR, 4), 1u) << "the match on the third edge";
  pulses(2);
  EXPECT_EQ(tc(t2), 1u) << "reset to 0 on the edge after the match, then 1";

  t2.write(T::MCR, 0, 4);
  // Each pulse now counts twice, so one pulse is enough to cross the wrap.
  t2.write(T::CTCR, 0b0111, 4);  // both edges
  t2.write(T::TC, 0xFFFE, 4);
  pulses(1);
  EXPECT_EQ(tc(t2), 0u) << "16 bits wrap: 0xFFFE, 0xFFFF, 0";

  t2.write(T::TCR, 0, 4);
  pulses(2);
  EXPECT_EQ(tc(t2), 0u) << "a disabled counter counts nothing";
  // This check has to come before TIMER3 is set up, which reports an error on purpose.
  EXPECT_EQ(guest_errors(), 0);

  Timer t3{sim::lpc2103::timer_config("TIMER3"), sched, clocks, irq, pads, log};
  // Mode 1 counts rising edges, and the zero select bits name CAP input 0, which this timer
  // reports as an error.
  t3.write(T::CTCR, 1, 4);
  EXPECT_EQ(guest_errors("TIMER3: counter mode on CAP input 0"), 1);
}

}  // namespace
}  // namespace modeltest
