// The RTC model's clock sources: the 32.768 kHz oscillator, the PCLK
// prescaler (PREINT/PREFRAC) following PCLK changes and stopping with it,
// and the clock tick counter (CTC) with its reset and enable bits.
#include "chip/rtc.hpp"

#include "chip/lpc2103_map.hpp"
#include "model_fixture.hpp"

namespace modeltest {
namespace {

using sim::Rtc;
namespace rtc = sim::rtc;

class RtcTest : public ModelTest {
 protected:
  IrqRecorder irq;
  Rtc clock{sim::lpc2103::vic_channel::kRtc, sched, clocks, irq, log};

  RtcTest() {
    clocks.set(60'000'000, 15'000'000);
    clock.set_time(rtc::from_date(2026, 3, 1, 10, 0, 0));
  }
  void w(std::uint32_t reg, std::uint32_t v) { clock.write(reg, v, 4); }
  std::uint32_t r(std::uint32_t reg) { return clock.read(reg, 4); }
  // The prescaler for the PCLK of now: one second is exactly PCLK cycles.
  void from_pclk() {
    const std::uint32_t pclk = clocks.pclk_hz();
    w(Rtc::PREINT, pclk / Rtc::kTicksPerSecond - 1);
    w(Rtc::PREFRAC, pclk - (pclk / Rtc::kTicksPerSecond) * Rtc::kTicksPerSecond);
    w(Rtc::CCR, Rtc::kCcrClkEn);
  }
  std::uint32_t ctc_ticks() { return r(Rtc::CTC) >> 1; }  // CTC reads in bits 15:1
};

TEST_F(RtcTest, PclkPrescalerGivesWholeSecondsAndFollowsPclk) {
  from_pclk();
  EXPECT_EQ(r(Rtc::PREINT), 456u);
  EXPECT_EQ(r(Rtc::PREFRAC), 25024u);
  w(Rtc::CIIR, 1);  // seconds increments raise RTCCIF
  run_for(kPicosPerSecond / 2);
  EXPECT_EQ(ctc_ticks(), 16384u);
  EXPECT_EQ(r(Rtc::SEC), 0u);

  clocks.set(60'000'000, 7'500'000);  // PCLK halved: the prescaler now runs at half rate
  run_for(kPicosPerSecond - 1);
  EXPECT_EQ(r(Rtc::SEC), 0u);
  EXPECT_FALSE(irq.levels[sim::lpc2103::vic_channel::kRtc]);
  run_for(1);
  EXPECT_EQ(r(Rtc::SEC), 1u) << "the second half took a whole second";
  EXPECT_EQ(ctc_ticks(), 0u);
  EXPECT_TRUE(irq.levels[sim::lpc2103::vic_channel::kRtc]);
  EXPECT_EQ(r(Rtc::ILR), Rtc::kIlrCif);

  clocks.set(0, 0);  // powered down: the prescaler has no clock
  run_for(10 * kPicosPerSecond);
  EXPECT_EQ(r(Rtc::SEC), 1u);
  EXPECT_EQ(ctc_ticks(), 0u);
  clocks.set(20'000'000, 5'000'000);
  run_for(kPicosPerSecond);
  EXPECT_EQ(ctc_ticks(), 32768u / 3) << "(456+1) x 32768 + 25024 PCLKs at 5 MHz: 3 s a second";
}

TEST_F(RtcTest, OscillatorIgnoresPclkAndCtcResetAndEnableHoldTheCount) {
  w(Rtc::CCR, Rtc::kCcrClkEn | Rtc::kCcrClkSrc32k);
  run_for(kPicosPerSecond / 4);
  EXPECT_EQ(ctc_ticks(), 8192u);
  clocks.set(0, 0);
  run_for(kPicosPerSecond / 4);
  EXPECT_EQ(ctc_ticks(), 16384u) << "its own oscillator runs through power-down";

  w(Rtc::CCR, Rtc::kCcrClkEn | Rtc::kCcrCtcRst | Rtc::kCcrClkSrc32k);
  run_for(3 * kPicosPerSecond);
  EXPECT_EQ(ctc_ticks(), 0u) << "held in reset";
  EXPECT_EQ(r(Rtc::SEC), 0u);
  w(Rtc::CCR, Rtc::kCcrClkEn | Rtc::kCcrClkSrc32k);
  run_for(kPicosPerSecond - 1);
  EXPECT_EQ(r(Rtc::SEC), 0u) << "a full second from the release";
  run_for(1);
  EXPECT_EQ(r(Rtc::SEC), 1u);

  w(Rtc::CCR, Rtc::kCcrClkSrc32k);  // disabled: everything holds
  run_for(5 * kPicosPerSecond);
  EXPECT_EQ(r(Rtc::SEC), 1u);
  EXPECT_EQ(ctc_ticks(), 0u);
}

}  // namespace
}  // namespace modeltest
