// HWPWM's timer set-up: the prescaler and match values it computes, the
// timers it takes and the pins it hands over and back. (What the pins then
// show is checked on the wire in the hardware PWM end-to-end test.)
#include <cstdint>
#include <optional>
#include <vector>

#include "firmware_fixture.hpp"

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

}  // namespace
}  // namespace fwtest
