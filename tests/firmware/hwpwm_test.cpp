// HWPWM: the prescaler and match values it computes, the timers it takes and
// the pins it hands over and back, and what the pins then show on the wire,
// measured from the edge history and by sigrok-cli's pwm decoder on a VCD.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../support/sigrok.hpp"
#include "firmware_fixture.hpp"
#include "io/vcd.hpp"

namespace fwtest {
namespace {

constexpr std::uint32_t kTimer1 = 0xE0008000, kTimer2 = 0xE0070000, kTimer3 = 0xE0074000;
constexpr std::uint32_t kTcr = 0x04, kTc = 0x08, kPr = 0x0C, kMcr = 0x14, kMr0 = 0x18,
                        kPwmcon = 0x74;
// 2 KB above the end of .bss, far below the deepest the System stack goes.
constexpr std::uint32_t kStackBottom = 0x40000800;
constexpr std::uint32_t kPinsel0 = 0xE002C000, kPinsel1 = 0xE002C004;

class Hwpwm : public Firmware {
 protected:
  void SetUp() override {
    Firmware::SetUp();
    boot();
  }

  // Calls HWPWM with `values` placed in RAM: the free scratch area, or for
  // a long list the unused bottom of the System stack. `cnt` defaults to
  // their number.
  void hwpwm(int cycle, const std::vector<std::int32_t>& values,
             std::optional<int> cnt = std::nullopt) {
    const std::uint32_t list = values.size() * 4 <= kScratchSize ? kScratch : kStackBottom;
    std::vector<std::uint8_t> bytes;
    for (const std::int32_t v : values)
      for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
    if (!bytes.empty()) m.write_block(list, bytes);
    call("HWPWM",
         {static_cast<std::uint32_t>(cycle),
          static_cast<std::uint32_t>(cnt.value_or(static_cast<int>(values.size()))), list});
  }

  std::uint32_t timer(std::uint32_t base, std::uint32_t offset) { return m.read32(base + offset); }
  std::uint32_t mr(std::uint32_t base, unsigned n) { return timer(base, kMr0 + 4 * n); }
};

TEST_F(Hwpwm, CycleIsHalvedUntilItFitsSixteenBits) {
  struct Case {
    int cycle, value;
    std::uint32_t pr, mr3, mr2;
  } const cases[] = {
      {20'000, 1500, 14, 19'999, 18'500},         // 1.5 ms every 20 ms
      {100'000, 1500, 29, 49'999, 49'250},        // halved once: 750 counts of 2 us
      {1'000'000, 500'000, 239, 62'499, 31'250},  // halved four times
      {65'536, 0, 14, 65'535, 65'536 & 0xFFFF},   // not halved; match 65536 keeps it low
      {65'537, 10, 29, 32'767, 32'768 - 5},       // halved
  };
  for (const Case& c : cases) {
    hwpwm(c.cycle, {c.value});
    EXPECT_EQ(timer(kTimer2, kPr), c.pr) << c.cycle;
    EXPECT_EQ(mr(kTimer2, 3), c.mr3) << c.cycle;
    EXPECT_EQ(mr(kTimer2, 2), c.mr2) << c.cycle;
    EXPECT_EQ(timer(kTimer2, kMcr), 0x400u);
    EXPECT_EQ(timer(kTimer2, kPwmcon), 15u);
    EXPECT_EQ(timer(kTimer2, kTcr), 1u);
    EXPECT_EQ(m.read32(kPinsel0) & (3u << 18), 2u << 18) << "P0.9 is MAT2.2";
  }
}

TEST_F(Hwpwm, ChannelCountDecidesTheTimers) {
  const std::uint32_t t1_before = timer(kTimer1, kPwmcon);
  hwpwm(1000, {100, 200});
  EXPECT_EQ(timer(kTimer3, kPwmcon), 0u) << "two channels: Timer2 only";
  hwpwm(1000, {100, 200, 300});
  EXPECT_EQ(timer(kTimer3, kPwmcon), 15u);
  EXPECT_EQ(timer(kTimer3, kMcr), 0x10u);
  EXPECT_EQ(mr(kTimer3, 1), 999u);
  EXPECT_EQ(mr(kTimer3, 3), 700u) << "channel 2 on MAT3.3";
  EXPECT_EQ(timer(kTimer1, kPwmcon), t1_before) << "the millisecond clock untouched";
  EXPECT_EQ(timer(kTimer1, kPr), 14'999u);

  // Five channels take Timer1: it counts 1 us PWM counts from then on.
  hwpwm(1000, {100, 200, 300, 400, 500});
  EXPECT_EQ(timer(kTimer1, kPr), 14u);
  EXPECT_EQ(timer(kTimer1, kMcr), 0x2u);
  EXPECT_EQ(mr(kTimer1, 0), 999u);
  EXPECT_EQ(mr(kTimer1, 3), 500u) << "channel 4 on MAT1.3";
  m.run_for(10 * kPicosPerMilli);
  EXPECT_LT(timer(kTimer1, kTc), 1000u) << "T1TC wraps at every period, no longer counting ms";
}

TEST_F(Hwpwm, NegativeValuesReleaseOnlyMatchPins) {
  hwpwm(1000, {100});
  ASSERT_EQ(m.read32(kPinsel0) & (3u << 18), 2u << 18);
  const std::uint32_t mr2 = mr(kTimer2, 2);
  hwpwm(1000, {-1});
  EXPECT_EQ(m.read32(kPinsel0) & (3u << 18), 0u) << "P0.9 back to GPIO";
  EXPECT_EQ(mr(kTimer2, 2), mr2) << "its match register stays";
  const std::uint32_t pinsel0 = m.read32(kPinsel0), pinsel1 = m.read32(kPinsel1);
  hwpwm(1000, {-1});
  EXPECT_EQ(m.read32(kPinsel0), pinsel0) << "a second release changes nothing";
  // A pin in another function (P0.19, channel 7, set to 01 here) is left alone.
  m.write32(kPinsel1, (pinsel1 & ~(3u << 6)) | (1u << 6));
  hwpwm(1000, {0, 0, 0, 0, 0, 0, 0, -5});
  EXPECT_EQ(m.read32(kPinsel1) & (3u << 6), 1u << 6);
}

TEST_F(Hwpwm, LeftOpenCasesTouchNothingOrOnlyTheirEntries) {
  hwpwm(1000, {100});
  const std::uint32_t pr = timer(kTimer2, kPr), pinsel0 = m.read32(kPinsel0);
  m.run_for(kPicosPerMilli / 2);
  const std::uint32_t tc = timer(kTimer2, kTc);
  // A cycle of 0 or below, or a negative count: nothing at all.
  hwpwm(0, {300});
  hwpwm(-20, {300});
  hwpwm(2000, {300}, -2);
  EXPECT_EQ(timer(kTimer2, kPr), pr);
  EXPECT_EQ(mr(kTimer2, 2), 900u);
  EXPECT_GT(timer(kTimer2, kTc), tc) << "not restarted";
  // A count of 0 restarts Timer2 and touches no channel.
  hwpwm(500, {}, 0);
  EXPECT_LT(timer(kTimer2, kTc), 20u);
  EXPECT_EQ(mr(kTimer2, 3), 499u);
  EXPECT_EQ(mr(kTimer2, 2), 900u);
  EXPECT_EQ(m.read32(kPinsel0), pinsel0);
  // Entries from index 8 on are ignored, however many: entry 256 is not
  // channel 0 again.
  std::vector<std::int32_t> many(300, 7);
  many[0] = 100;
  many[256] = 400;
  hwpwm(1000, many);
  EXPECT_EQ(mr(kTimer2, 2), 900u);
}

// Port-0 pins of the eight channels.
constexpr unsigned kChannelNet[8] = {9, 8, 30, 21, 20, 7, 13, 19};

// Periods and high times of a net's edge history, between rising edges.
struct Pwm {
  std::vector<double> period_us, high_us;
};
Pwm measure(const std::vector<sim::Edge>& h) {
  Pwm p;
  for (std::size_t i = 0; i + 2 < h.size(); ++i) {
    if (!h[i].level) continue;
    p.high_us.push_back(static_cast<double>(h[i + 1].time - h[i].time) / kPicosPerMicro);
    p.period_us.push_back(static_cast<double>(h[i + 2].time - h[i].time) / kPicosPerMicro);
  }
  return p;
}

TEST_F(Hwpwm, EveryChannelShowsItsHighTimeOnItsPin) {
  for (const unsigned net : kChannelNet) m.nets().keep_history(net);
  const std::vector<std::int32_t> high = {100, 0, 300, 400, 500, 600, 999, 1000};
  hwpwm(1000, high);
  m.run_for(5 * kPicosPerMilli);
  for (unsigned ch = 0; ch < 8; ++ch) {
    const auto& h = m.nets().history(kChannelNet[ch]);
    if (high[ch] == 0 || high[ch] == 1000) {
      // Steady: at most the switch to the match output and the first cycle.
      EXPECT_LE(h.size(), 2u) << "channel " << ch;
      EXPECT_EQ(m.nets().level(kChannelNet[ch]), high[ch] != 0) << "channel " << ch;
      continue;
    }
    const Pwm p = measure(h);
    ASSERT_GE(p.period_us.size(), 3u) << "channel " << ch;
    for (std::size_t i = 0; i < p.period_us.size(); ++i) {
      EXPECT_DOUBLE_EQ(p.period_us[i], 1000) << "channel " << ch;
      EXPECT_DOUBLE_EQ(p.high_us[i], high[ch]) << "channel " << ch;
    }
  }
  // Negative values hand the pins back to GPIO, as they were: the compass
  // line (P0.13) is an output of the walkthrough, the others inputs.
  hwpwm(1000, {-1, -1, -1, -1, -1, -1, -1, -1});
  const std::uint32_t iodir = m.read32(0xE0028008);
  for (unsigned ch = 0; ch < 8; ++ch)
    EXPECT_EQ(m.nets().driven(kChannelNet[ch]), (iodir >> kChannelNet[ch]) & 1) << "channel " << ch;
}

// Above the cycle a channel stays low: on the 16-bit timers too, where the
// difference cycle - value would otherwise come back into their range, and
// on a halved cycle, where the halved value may equal the halved cycle.
TEST_F(Hwpwm, ValuesAboveTheCycleKeepTheirPinLow) {
  struct Case {
    int cycle;
    std::vector<std::int32_t> high;
  } const cases[] = {
      {20'000, {70'000, 20'001, 70'000, 150'000, 90'000}},  // Timer2, Timer3, Timer1
      {100'000, {100'001}},                                 // halved: 50,000 of 50,000
  };
  for (const Case& c : cases) {
    for (unsigned ch = 0; ch < c.high.size(); ++ch) m.nets().keep_history(kChannelNet[ch]);
    hwpwm(c.cycle, c.high);
    m.run_for(5 * static_cast<Picos>(c.cycle) * kPicosPerMicro);
    for (unsigned ch = 0; ch < c.high.size(); ++ch) {
      SCOPED_TRACE("channel " + std::to_string(ch) + " value " + std::to_string(c.high[ch]));
      unsigned rises = 0;
      for (const auto& e : m.nets().history(kChannelNet[ch])) rises += e.level ? 1 : 0;
      m.nets().clear_history(kChannelNet[ch]);
      EXPECT_EQ(rises, 0u);
      EXPECT_TRUE(m.nets().driven(kChannelNet[ch]));
      EXPECT_FALSE(m.nets().level(kChannelNet[ch]));
    }
  }
}

// Runs sigrok-cli's pwm decoder over the VCD (1 ns ticks), sampled every
// microsecond, and gives its duty cycles (per cent) and periods (us).
struct Decoded {
  std::vector<double> duty, period_us;
};
Decoded sigrok_pwm(const std::string& vcd, unsigned net) {
  Decoded d;
  testsupport::Annotations seen =
      testsupport::sigrok_annotations(vcd, 1000, "pwm:data=P0_" + std::to_string(net));
  for (const std::string& text : seen["duty-cycle"]) {  // "7.500000%"
    double value = 0;
    char unit = 0;
    EXPECT_EQ(std::sscanf(text.c_str(), "%lf%c", &value, &unit), 2) << text;
    EXPECT_EQ(unit, '%') << text;
    d.duty.push_back(value);
  }
  for (const std::string& text : seen["period"]) {  // "20.000000 ms"
    std::istringstream in(text);
    double value = 0;
    std::string unit;
    EXPECT_TRUE(in >> value >> unit) << text;
    EXPECT_TRUE(unit == "us" || unit == "ms" || unit == "s") << text;
    d.period_us.push_back(unit == "ms" ? value * 1000 : unit == "s" ? value * 1e6 : value);
  }
  return d;
}

TEST_F(Hwpwm, SigrokPwmDecoderAgrees) {
  struct Case {
    int cycle;
    std::vector<std::int32_t> high;
  } const cases[] = {
      {20'000, {1500, 1000, 2000}},  // servo pulses on channels 0..2
      {100'000, {25'000}},           // halved: 2 us counts
  };
  // One VCD per channel: a file of one net is what a logic analyser capture
  // of one probe looks like.
  auto vcd_of = [](unsigned net) {
    return (std::filesystem::temp_directory_path() /
            ("hwpwm_" + std::to_string(getpid()) + "_P0_" + std::to_string(net) + ".vcd"))
        .string();
  };
  for (const Case& c : cases) {
    const unsigned channels = static_cast<unsigned>(c.high.size());
    {
      std::vector<std::unique_ptr<sim::VcdWriter>> writers;
      for (unsigned ch = 0; ch < channels; ++ch)
        writers.push_back(std::make_unique<sim::VcdWriter>(
            vcd_of(kChannelNet[ch]), m.nets(),
            std::vector<std::string>{sim::Nets::pin_name(kChannelNet[ch])}, m.scheduler()));
      hwpwm(c.cycle, c.high);
      m.run_for(static_cast<Picos>(c.cycle) * 6 * kPicosPerMicro);
    }
    for (unsigned ch = 0; ch < channels; ++ch) {
      const Decoded d = sigrok_pwm(vcd_of(kChannelNet[ch]), kChannelNet[ch]);
      std::filesystem::remove(vcd_of(kChannelNet[ch]));
      ASSERT_GE(d.duty.size(), 4u) << "sigrok-cli found no PWM on channel " << ch;
      // The first annotation covers the pin's idle level before the timer
      // took it: not a PWM cycle.
      for (std::size_t i = 1; i < d.duty.size(); ++i) {
        EXPECT_NEAR(d.duty[i], 100.0 * c.high[ch] / c.cycle, 0.01) << "channel " << ch;
        EXPECT_NEAR(d.period_us[i], c.cycle, 1) << "channel " << ch;
      }
    }
  }
}

}  // namespace
}  // namespace fwtest
