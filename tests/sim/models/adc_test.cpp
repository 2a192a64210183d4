// A/D converter: conversion time from CLKDIV and CLKS, the result's bits,
// burst mode over the selected channels, DONE and OVERRUN, the interrupt.
#include "chip/adc.hpp"

#include "chip/lpc2103_map.hpp"
#include "chip/pads.hpp"
#include "model_fixture.hpp"

namespace modeltest {
namespace {

using sim::Adc;
using A = Adc;

constexpr std::uint64_t kPclk = 15'000'000;

class AdcTest : public ModelTest {
 protected:
  // irq, pads and volts stand before adc because members are built in declaration order and adc's
  // initializer takes all three; they also outlive it on teardown.
  IrqRecorder irq;
  sim::Pads pads{nets, log};
  // Indexed by port pin, not by ADC channel: volts[22] feeds AD0.0 and volts[24] feeds AD0.2. The
  // lambda looks the value up when called, so a test can set it after construction.
  double volts[32] = {};
  Adc adc{sim::lpc2103::adc_config(sim::lpc2103::device("ADC")), sched, clocks, irq, pads,
          [this](unsigned pin) { return volts[pin]; },           log};

  AdcTest() {
    clocks.set(60'000'000, kPclk);
    // AD0.0 on P0.22, AD0.2 on P0.24 in their analog function.
    pads.set_function(22, sim::PinFunction::Ad0_0);
    pads.set_function(24, sim::PinFunction::Ad0_2);
  }
  bool irq_line() const { return irq.levels[sim::lpc2103::vic_channel::kAdc]; }
};

TEST_F(AdcTest, ResultIsTheVoltageInTenBitsAtBits15To6) {
  EXPECT_EQ(A::result_of(0.0, 10), 0u);
  EXPECT_EQ(A::result_of(3.3, 10), 1023u << 6);
  EXPECT_EQ(A::result_of(5.0, 10), 1023u << 6) << "clamped";
  // Full scale is 1024 steps over 3.3 V, cut off at 1023. Fractions are dropped: 1.649 V gives
  // 511.7 steps and reads 511.
  EXPECT_EQ(A::result_of(1.65, 10), 512u << 6);
  EXPECT_EQ(A::result_of(1.65 - 0.001, 10), 511u << 6);
  EXPECT_EQ(A::result_of(3.3, 3), 0x380u << 6) << "three bits kept";
}

TEST_F(AdcTest, SoftwareStartConvertsTheLowestSelectedChannelOnce) {
  volts[22] = 1.0;
  volts[24] = 2.0;
  struct Case {
    unsigned clkdiv, clks;
    // For example, CLKDIV 2 with CLKS 7 takes 3 x 4 = 12 PCLKs and leaves 10 - 7 = 3 result bits.
    std::uint64_t pclks;  // (CLKDIV + 1) x (11 - CLKS)
  } const cases[] = {{4, 0, 55}, {0, 0, 11}, {2, 7, 12}};
  for (const Case& c : cases) {
    const Picos start = sched.now();
    adc.write(A::AD0CR, 0x5 | c.clkdiv << 8 | c.clks << 17 | A::kCrPdn | 1u << 24, 4);
    // Stops one picosecond short of the end, so the two checks together pin the conversion time
    // exactly.
    run_to(start + ticks(c.pclks, kPclk) - 1);
    EXPECT_FALSE(adc.read(A::AD0STAT, 4) & 1) << "CLKDIV " << c.clkdiv << " CLKS " << c.clks;
    run_to(start + ticks(c.pclks, kPclk));
    const std::uint32_t gdr = adc.read(A::AD0GDR, 4);
    EXPECT_TRUE(gdr & A::kDone);
    EXPECT_EQ(gdr >> 24 & 7, 0u) << "channel 0, the lowest of 0 and 2";
    EXPECT_EQ(gdr & 0xFFC0, A::result_of(1.0, 10 - c.clks));
    EXPECT_FALSE(adc.read(A::AD0GDR, 4) & A::kDone) << "reading GDR clears its DONE";
    // DR0 keeps a DONE of its own, still set after the GDR reads. Reading it here also clears
    // AD0STAT bit 0, which the next case expects to find at 0.
    EXPECT_TRUE(adc.read(A::AD0DR0, 4) & A::kDone);
    EXPECT_FALSE(adc.read(A::AD0DR0, 4) & A::kDone) << "reading DR0 clears its DONE";
  }
}

TEST_F(AdcTest, BurstConvertsTheSelectedChannelsInTurnAndFlagsOverrun) {
  volts[22] = 0.5;
  volts[24] = 3.3;
  adc.write(A::AD0INTEN, 1u << 2, 4);                     // interrupt on channel 2 only
  adc.write(A::AD0CR, 0x5 | A::kCrPdn | A::kCrBurst, 4);  // CLKDIV 0: 11 PCLKs each
  run_for(ticks(11, kPclk));
  EXPECT_TRUE(adc.read(A::AD0STAT, 4) & 1);
  EXPECT_FALSE(irq_line());
  run_for(ticks(11, kPclk));
  EXPECT_EQ(adc.read(A::AD0STAT, 4) & 0xFF, 0x5u);
  EXPECT_TRUE(irq_line());
  // Data registers are 4 bytes apart, so + 8 is channel 2.
  EXPECT_EQ(adc.read(A::AD0DR0 + 8, 4) & 0xFFC0, 1023u << 6);
  EXPECT_FALSE(irq_line()) << "reading DR2 clears its DONE and the interrupt";
  run_for(ticks(11, kPclk));  // channel 0 again, unread since the first time
  EXPECT_TRUE(adc.read(A::AD0STAT, 4) & (1u << 8)) << "OVERRUN of channel 0";
  EXPECT_TRUE(adc.read(A::AD0DR0, 4) & A::kOverrun);
  adc.write(A::AD0CR, 0x5 | A::kCrPdn, 4);  // burst off: nothing more
  // No event may remain, not even one for a conversion the burst had already begun.
  EXPECT_EQ(sched.next_time(), sim::kNever);
}

TEST_F(AdcTest, StartsThatCannotConvertAreReported) {
  adc.write(A::AD0CR, 0x1 | 1u << 24, 4);              // PDN = 0
  adc.write(A::AD0CR, 0x2 | A::kCrPdn | 1u << 24, 4);  // AD0.1: P0.23 is GPIO
  // Far longer than the 11 PCLKs of a conversion at CLKDIV 0, so one wrongly started would have
  // ended by now.
  run_for(ticks(100, kPclk));
  EXPECT_EQ(guest_errors("powered down"), 1);
  EXPECT_EQ(guest_errors("AD0.1"), 1);
  EXPECT_EQ(adc.read(A::AD0DR0 + 4, 4) & 0xFFC0, 0u);
}

}  // namespace
}  // namespace modeltest
