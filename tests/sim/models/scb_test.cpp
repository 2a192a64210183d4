// System control: the PLL feed rule, lock delay and the clocks it leaves,
// APBDIV, power control and the stored registers.
#include "chip/scb.hpp"

#include "chip/lpc2103_map.hpp"
#include "model_fixture.hpp"

namespace modeltest {
namespace {

using sim::SystemControl;
using S = SystemControl;

// These tests act as the firmware: they write and read system control registers through `w` and
// `r`, advance simulated time, and check the clock rates, interrupt lines and reported guest
// errors that follow. PLLCFG and PLLCON only hold pending values until a feed applies them, so
// most PLL steps are a write followed by `feed()`. `bring_up()` runs the full sequence and leaves
// 60 MHz CCLK and 15 MHz PCLK, where many tests begin. Table tests call `scb.reset()` before each
// row, so no row inherits the state of the last.
class ScbTest : public ModelTest {
 protected:
  IrqRecorder irq;
  SystemControl scb{sim::lpc2103::system_control_config(sim::lpc2103::device("system control")),
                    sched, clocks, irq, log};

  void w(std::uint32_t reg, std::uint32_t v) { scb.write(reg, v, 4); }
  std::uint32_t r(std::uint32_t reg) { return scb.read(reg, 4); }
  void feed() {
    // The two writes must follow each other directly: any other access to the block between them,
    // even a read, cancels the feed.
    w(S::PLLFEED, 0xAA);
    w(S::PLLFEED, 0x55);
  }
  bool plock() { return r(S::PLLSTAT) & S::kStatPLOCK; }
  // The board's clock plan: M = 3, P = 2, enable, lock, connect.
  void bring_up() {
    w(S::PLLCFG, 0x22);
    w(S::PLLCON, 1);
    feed();
    // The PLL must have locked before the second feed connects it; a feed with the connect bit set
    // and no lock is reported as a guest error.
    run_for(S::kDefaultLockTime);
    w(S::PLLCON, 3);
    feed();
  }
};

TEST_F(ScbTest, BoardClockPlanLocksAfterTheDelayAndGives60And15MHz) {
  EXPECT_EQ(clocks.cclk_hz(), 20'000'000u);
  EXPECT_EQ(clocks.pclk_hz(), 5'000'000u);
  w(S::PLLCFG, 0x22);
  w(S::PLLCON, 1);
  feed();
  EXPECT_EQ(r(S::PLLSTAT), 0x22u | S::kStatPLLE) << "active M/P and PLLE, not yet locked";

  // Stopping one picosecond early and then stepping over the boundary pins the lock to its exact
  // time.
  run_for(S::kDefaultLockTime - 1);
  EXPECT_FALSE(plock());
  EXPECT_FALSE(irq.levels[sim::lpc2103::vic_channel::kPllLock]);
  run_for(1);
  EXPECT_TRUE(plock()) << "locked exactly 200 us after the feed";
  EXPECT_TRUE(irq.levels[sim::lpc2103::vic_channel::kPllLock]);
  EXPECT_EQ(clocks.cclk_hz(), 20'000'000u) << "enabled but not connected";

  w(S::PLLCON, 3);
  feed();
  EXPECT_EQ(clocks.cclk_hz(), 60'000'000u);
  EXPECT_EQ(clocks.pclk_hz(), 15'000'000u) << "APBDIV 0: CCLK/4";
  EXPECT_EQ(r(S::PLLSTAT), 0x22u | S::kStatPLLE | S::kStatPLLC | S::kStatPLOCK);
  EXPECT_EQ(guest_errors(), 0);
}

TEST_F(ScbTest, FeedNeedsAaThen55AsTheNextAccessToTheBlock) {
  struct Access {
    bool write;
    std::uint32_t reg, value;
  };
  struct Case {
    const char* what;
    std::vector<Access> between;  // after PLLCON = 1, before the PLLSTAT check
    bool applied;
    int errors;
  };
  // An access between the two writes costs two errors: one for the broken feed and one for the
  // 0x55 that then arrives alone. A repeated 0xAA just arms the feed again and costs none.
  const Case cases[] = {
      {"AA 55", {{true, S::PLLFEED, 0xAA}, {true, S::PLLFEED, 0x55}}, true, 0},
      {"AA AA 55",
       {{true, S::PLLFEED, 0xAA}, {true, S::PLLFEED, 0xAA}, {true, S::PLLFEED, 0x55}},
       true,
       0},
      {"read between",
       {{true, S::PLLFEED, 0xAA}, {false, S::PLLSTAT, 0}, {true, S::PLLFEED, 0x55}},
       false,
       2},
      {"write between",
       {{true, S::PLLFEED, 0xAA}, {true, S::MAMCR, 0}, {true, S::PLLFEED, 0x55}},
       false,
       2},
      {"wrong value", {{true, S::PLLFEED, 0xAA}, {true, S::PLLFEED, 0x56}}, false, 1},
      {"55 alone", {{true, S::PLLFEED, 0x55}}, false, 1},
      // The check's own PLLSTAT read then breaks the armed feed.
      {"55 then AA", {{true, S::PLLFEED, 0x55}, {true, S::PLLFEED, 0xAA}}, false, 2},
  };
  for (const auto& c : cases) {
    scb.reset();
    messages.clear();
    w(S::PLLCFG, 0x22);
    w(S::PLLCON, 1);
    for (const auto& a : c.between) a.write ? w(a.reg, a.value) : (void)r(a.reg);
    // This read is itself an access to the block, so it breaks a feed left armed by the row, as in
    // "55 then AA", and adds the second error there.
    const bool applied = r(S::PLLSTAT) & S::kStatPLLE;
    EXPECT_EQ(applied, c.applied) << c.what;
    EXPECT_EQ(guest_errors(), c.errors) << c.what;
    EXPECT_EQ(r(S::PLLCON), 1u) << c.what << ": PLLCON reads back the pending value";
  }
}

TEST_F(ScbTest, ReadsBreakAnArmedFeedSoTheyAreSideEffectsOnlyThen) {
  EXPECT_EQ(scb.read_kind(S::PLLSTAT), sim::Peripheral::ReadKind::Stable);
  w(S::PLLFEED, 0xAA);
  EXPECT_EQ(scb.read_kind(S::PLLSTAT), sim::Peripheral::ReadKind::SideEffect);
  // Completes the feed, so nothing is armed any more and a read has no effect again.
  w(S::PLLFEED, 0x55);
  EXPECT_EQ(scb.read_kind(S::PLLSTAT), sim::Peripheral::ReadKind::Stable);
}

TEST_F(ScbTest, SecondBringUpWithThePllConnectedNeedsNoNewLock) {
  bring_up();
  ASSERT_EQ(clocks.cclk_hz(), 60'000'000u);
  // A software restart runs the same steps again.
  w(S::PLLCFG, 0x22);
  w(S::PLLCON, 1);
  feed();
  EXPECT_EQ(clocks.cclk_hz(), 20'000'000u) << "disconnected";
  EXPECT_TRUE(plock()) << "same configuration, still enabled: stays locked";
  // No time passes between the two feeds, so reaching 60 MHz at once shows that the lock was kept.
  w(S::PLLCON, 3);
  feed();
  EXPECT_EQ(clocks.cclk_hz(), 60'000'000u);
  EXPECT_EQ(guest_errors(), 0);
}

TEST_F(ScbTest, NewConfigurationOrReEnableRelocks) {
  bring_up();
  w(S::PLLCFG, 0x21);  // M = 2, P = 2: FCCO 160 MHz
  // PLLCON still holds enable and connect, so this feed asks for a connected PLL while the new M
  // has yet to lock. CCLK falls back to 20 MHz, one error is reported, and the switch to 20 x 2 =
  // 40 MHz comes with the lock, without another feed.
  feed();
  EXPECT_FALSE(plock());
  EXPECT_EQ(clocks.cclk_hz(), 20'000'000u) << "no PLL clock until the new lock";
  EXPECT_EQ(guest_errors("before PLOCK"), 1);
  run_for(S::kDefaultLockTime);
  EXPECT_EQ(clocks.cclk_hz(), 40'000'000u);

  w(S::PLLCON, 0);
  feed();
  EXPECT_FALSE(plock());
  EXPECT_FALSE(irq.levels[sim::lpc2103::vic_channel::kPllLock]);
  EXPECT_EQ(clocks.cclk_hz(), 20'000'000u);
  w(S::PLLCON, 1);
  feed();
  run_for(S::kDefaultLockTime - 1);
  EXPECT_FALSE(plock()) << "a re-enabled PLL takes the full lock time";
}

TEST_F(ScbTest, LockTimeIsASetting) {
  // Set before the feed, because the feed is what starts the lock delay.
  scb.set_lock_time(500 * kPicosPerMicro);
  w(S::PLLCON, 1);
  feed();
  run_for(499 * kPicosPerMicro);
  EXPECT_FALSE(plock());
  run_for(kPicosPerMicro);
  EXPECT_TRUE(plock());
}

TEST_F(ScbTest, OutOfRangeConfigurationsAreReported) {
  struct Case {
    std::uint32_t cfg;
    const char* complaint;
  };
  // FCCO is CCLK x 2 x P: 0x22 gives 60 x 2 x 2 = 240 MHz, while 0x02 with P = 1 gives only 120.
  // The last row breaks two limits, so the check below asks for at least one matching error, not
  // exactly one.
  const Case cases[] = {
      {0x22, nullptr},   // 60 MHz, FCCO 240
      {0x02, "FCCO"},    // 60 MHz, P = 1: FCCO 120
      {0x03, "70 MHz"},  // 80 MHz, P = 1: FCCO 160
      {0x63, "FCCO"},    // 80 MHz, P = 8: FCCO 1280 (and above 70 MHz)
  };
  for (const auto& c : cases) {
    scb.reset();
    messages.clear();
    w(S::PLLCFG, c.cfg);
    w(S::PLLCON, 1);
    feed();
    if (c.complaint)
      EXPECT_GE(guest_errors(c.complaint), 1) << std::hex << c.cfg;
    else
      EXPECT_EQ(guest_errors(), 0) << std::hex << c.cfg;
  }
}

TEST_F(ScbTest, ApbDividerSetsPclkAndIgnoresTheReservedValue) {
  bring_up();
  // The order matters: the reserved value 3 comes after 0, so ignoring it leaves CCLK/4, or 15
  // MHz, and APBDIV reads back as 0.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {1, 60'000'000}, {2, 30'000'000}, {0, 15'000'000}, {3, 15'000'000}};
  for (auto [div, pclk] : cases) {
    w(S::APBDIV, div);
    EXPECT_EQ(clocks.pclk_hz(), pclk) << "APBDIV " << div;
  }
  EXPECT_EQ(r(S::APBDIV), 0u);
  EXPECT_EQ(guest_errors("APBDIV"), 1);
}

TEST_F(ScbTest, ClockListenersSeeTheOldRatesFirst) {
  std::vector<std::uint32_t> seen;
  // The listener runs before the rates change, so it reads the old ones: 20 MHz when the PLL is
  // connected, then 60 MHz when APBDIV changes. Enabling and locking the PLL change no rate and
  // make no call.
  clocks.on_change([&] { seen.push_back(clocks.cclk_hz()); });
  bring_up();
  w(S::APBDIV, 1);
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{20'000'000, 60'000'000}));
}

TEST_F(ScbTest, IdleWakesOnAnyInterruptWithTheClocksRunning) {
  bring_up();
  EXPECT_FALSE(scb.idle_requested());
  w(S::PCON, S::kPconIDL);
  EXPECT_TRUE(scb.idle_requested());
  scb.core_stopped();
  EXPECT_EQ(clocks.cclk_hz(), 60'000'000u) << "idle stops only the core";
  // Without a pending interrupt the core stays idle; with one, `wake` succeeds and clears the idle
  // bit.
  EXPECT_FALSE(scb.wake(false));
  EXPECT_TRUE(scb.wake(true));
  EXPECT_FALSE(scb.idle_requested());
  EXPECT_EQ(r(S::PCON), 0u);
}

// Powered down with INTWAKE = `intwake`, then request line `channel` rises.
struct WakeCase {
  std::uint32_t intwake;
  unsigned channel;
  bool wakes;
};

TEST_F(ScbTest, PowerDownStopsTheClocksUntilAnIntwakeSourceAndTheStartUp) {
  using namespace sim::lpc2103::vic_channel;
  // INTWAKE selects sources bit by bit: 0x1 lets EINT0 wake the chip but not EINT1. Lines without
  // a bit of their own, such as UART0 and TIMER0, wake nothing whatever the register holds.
  const WakeCase cases[] = {
      {S::kIntwakeRtc, kRtc, true}, {0x1, kEint0, true},
      {0x4, kEint2, true},          {0, kRtc, false},
      {0x1, kEint1, false},         {S::kIntwakeRtc, kUart0, false},
      {0x7, kTimer0, false},        {S::kIntwakeRtc | 0x7, kRtc, true},
  };
  for (const auto& c : cases) {
    scb.reset();
    bring_up();
    w(S::INTWAKE, c.intwake);
    w(S::PCON, S::kPconPD | S::kPconIDL);  // power-down wins
    scb.core_stopped();
    EXPECT_EQ(clocks.cclk_hz(), 0u);
    EXPECT_EQ(clocks.pclk_hz(), 0u);
    // Power-down also drops the PLL, so the chip comes back at 20 MHz and not 60, and the guest
    // has to run the PLL sequence again.
    EXPECT_EQ(r(S::PLLSTAT) & (S::kStatPLLE | S::kStatPLLC | S::kStatPLOCK), 0u);
    EXPECT_EQ(r(S::PLLCON), 0u);
    EXPECT_FALSE(irq.levels[kPllLock]);
    EXPECT_FALSE(scb.wake(true)) << "an interrupt to the core does not wake it";

    run_for(kPicosPerMilli);
    scb.wake_line(c.channel, true);
    run_for(scb.oscillator_startup() - 1);
    EXPECT_EQ(clocks.cclk_hz(), 0u) << "the oscillator is still starting";
    EXPECT_FALSE(scb.wake(false));
    run_for(1);
    const std::string what =
        "INTWAKE " + std::to_string(c.intwake) + ", channel " + std::to_string(c.channel);
    EXPECT_EQ(clocks.cclk_hz(), c.wakes ? 20'000'000u : 0u) << what;
    EXPECT_EQ(clocks.pclk_hz(), c.wakes ? 5'000'000u : 0u) << what;
    EXPECT_EQ(scb.wake(false), c.wakes) << what << ": no VIC enable is needed";
    EXPECT_EQ(r(S::PCON), c.wakes ? 0u : S::kPconPD | S::kPconIDL) << what;
    // Lowers the line so that the next row starts from a quiet one; a line already high wakes the
    // chip by its level.
    scb.wake_line(c.channel, false);
  }
  // One clock of 20 MHz lasts 50,000 ps, and 4096 x 50,000 = 204,800,000 ps.
  EXPECT_EQ(scb.oscillator_startup(), 204'800'000u) << "4096 clocks of 20 MHz";
}

TEST_F(ScbTest, PowerDownWithAWakeLineAlreadyUpAndItsSettings) {
  w(S::INTWAKE, S::kIntwakeRtc);
  // The line rises before power-down and no new edge follows, so the wake-up has to come from its
  // level.
  scb.wake_line(sim::lpc2103::vic_channel::kRtc, true);  // an RTC flag nobody cleared
  scb.set_oscillator_startup(kPicosPerMilli);
  w(S::APBDIV, 1);
  w(S::PCON, S::kPconPD);
  scb.core_stopped();
  EXPECT_EQ(clocks.cclk_hz(), 0u);
  run_for(kPicosPerMilli);
  EXPECT_TRUE(scb.wake(false)) << "wakes once the oscillator has started";
  EXPECT_EQ(clocks.pclk_hz(), 20'000'000u) << "APBDIV kept";

  w(S::PCON, S::kPconPD);
  // With the only enabled source low, nothing can end this power-down but the reset below.
  scb.wake_line(sim::lpc2103::vic_channel::kRtc, false);
  scb.core_stopped();
  EXPECT_EQ(clocks.cclk_hz(), 0u);
  scb.reset();
  EXPECT_EQ(clocks.cclk_hz(), 20'000'000u) << "a reset restarts the chip";
  EXPECT_EQ(r(S::PCON), 0u);
}

TEST_F(ScbTest, StoredRegistersAndTheirReservedValues) {
  EXPECT_EQ(scb.mam().mode, 0u);
  EXPECT_EQ(scb.mam().fetch_cycles, 7u);
  w(S::MAMTIM, 3);
  w(S::MAMCR, 2);
  EXPECT_EQ(scb.mam().mode, 2u);
  EXPECT_EQ(scb.mam().fetch_cycles, 3u);
  w(S::MAMTIM, 3);
  EXPECT_EQ(guest_errors(), 0) << "rewriting the same MAMTIM with the MAM on is harmless";
  // Changing the timing while MAMCR has the MAM on is reported; writing the value it already
  // holds, as above, is not.
  w(S::MAMTIM, 4);
  EXPECT_EQ(guest_errors("MAMTIM"), 1);

  w(S::MEMMAP, 1);
  EXPECT_EQ(scb.memmap(), 1u);
  w(S::MEMMAP, 3);
  EXPECT_EQ(scb.memmap(), 1u) << "reserved value ignored";

  EXPECT_EQ(r(S::PCONP), S::kPconpReset);
  EXPECT_EQ(r(S::RSIR), 1u) << "power-on reset";
  // Writing a 1 clears the flag, so the power-on cause then reads as 0.
  w(S::RSIR, 1);
  EXPECT_EQ(r(S::RSIR), 0u);

  bool fast = false;
  scb.on_gpio_select([&](bool f) { fast = f; });
  w(S::SCS, 1);
  EXPECT_TRUE(fast);
  EXPECT_EQ(r(S::SCS), 1u);

  // Drops the MAMTIM report and the others so far, so that the count of 3 belongs to the next
  // three accesses alone, one error each.
  messages.clear();
  w(S::PLLSTAT, 0);
  r(S::PLLFEED);
  r(0x1C0);
  EXPECT_EQ(guest_errors(), 3);
}

}  // namespace
}  // namespace modeltest
