// Analog input: AD's conversion against the level or voltage on a channel's
// pin, its timing on the converter, configAD's pin-select fields, and the channels
// outside 0..7.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware_fixture.hpp"
#include "parts/pot.hpp"

namespace fwtest {
namespace {

using sim::Drive;

constexpr std::uint32_t kPinsel0 = 0xE002C000, kPinsel1 = 0xE002C004;
constexpr std::uint32_t kAd0cr = 0xE0034000, kAd0gdr = 0xE0034004;
// The net of each channel's pin, indexed by channel; net 22 is P0.22.
constexpr unsigned kChannelNet[8] = {22, 23, 24, 10, 11, 12, 25, 26};

class Analog : public Firmware {
 protected:
  void SetUp() override {
    Firmware::SetUp();
    // Installed before boot(), so guest errors raised during start-up are collected as well.
    m.log().set_sink([this](sim::Log::Kind kind, Picos, const std::string& what) {
      if (kind == sim::Log::Kind::GuestError) guest_errors.push_back(what);
    });
    boot();
    driver = m.nets().add_driver("test");
  }

  std::int32_t ad(int channel) {
    // The register value is read as signed, so a refusal shows up as -1.
    return signed_word(call("AD", {static_cast<std::uint32_t>(channel)}));
  }

  sim::Nets::DriverId driver = 0;
  std::vector<std::string> guest_errors;
};

TEST_F(Analog, GroundReadsBelowOneStepAndTheReferenceFullScale) {
  for (unsigned ch = 0; ch < 8; ++ch) {
    m.nets().drive(kChannelNet[ch], driver, Drive::Low);
    // The ten-bit result sits above six zero bits, so one step is 64 and anything below it is a
    // result of 0. Full scale is 1023 x 64 = 65472.
    EXPECT_LT(ad(static_cast<int>(ch)), 64) << "channel " << ch;
    m.nets().drive(kChannelNet[ch], driver, Drive::High);
    EXPECT_EQ(ad(static_cast<int>(ch)), 65472) << "channel " << ch;
  }
  EXPECT_TRUE(guest_errors.empty());
}

TEST_F(Analog, APotsVoltageIsConvertedToTenBits) {
  // Board pin 16 is channel 0 (P0.22): 1.65 V is half the 3.3 V reference.
  auto& pot = dynamic_cast<sim::Pot&>(m.attach("pot:net=pin16,volts=1.65"));
  EXPECT_EQ(ad(0), 512 << 6);
  pot.set_volts(0.5);
  EXPECT_EQ(ad(0), 155 << 6) << "floor(0.5 / 3.3 x 1024)";
  EXPECT_TRUE(guest_errors.empty());
}

TEST_F(Analog, AChangingVoltageIsTakenWhenTheConversionStarts) {
  // A ramp of 1 V per second on board pin 17 (channel 1, P0.23).
  const Picos t0 = m.now();
  m.attach("pot:net=pin17,ramp=0..3.3/3.3s");
  for (const double at_s : {0.25, 1.0, 2.5}) {
    // run_for() takes a duration, and each conversion uses up simulated time itself, so the wait
    // is worked out from t0 and the error does not add up. At 1.0 s the expected result is
    // floor(1.0 / 3.3 x 1024) = 310.
    m.run_for(t0 + static_cast<Picos>(at_s * kPicosPerSecond) - m.now());
    EXPECT_NEAR(ad(1) >> 6, std::floor(at_s / 3.3 * 1024), 1) << at_s << " s into the ramp";
  }
}

TEST_F(Analog, ConversionTakesElevenConverterClocks) {
  m.nets().drive(kChannelNet[2], driver, Drive::High);
  m.trace_registers(true);
  ad(2);
  m.trace_registers(false);
  Picos started = 0, done = 0;
  for (const auto& a : m.register_trace()) {
    // Keeps the last write with the start bit, but the next line keeps the first read that shows
    // DONE; zero means not seen, which the assertions below catch.
    if (a.write && a.addr == kAd0cr && (a.value & (1u << 24))) started = a.time;
    if (!a.write && a.addr == kAd0gdr && (a.value & (1u << 31)) && done == 0) done = a.time;
  }
  ASSERT_NE(started, 0u);
  ASSERT_NE(done, 0u);
  // 11 clocks of 15 MHz / 5 = 3.667 us; the poll sees DONE within a round.
  EXPECT_GE(micros(done - started), 3.666);
  EXPECT_LT(micros(done - started), 4.2);
}

TEST_F(Analog, ConfigAdSetsOnlyItsChannelsField) {
  // Each pin has a two-bit field, sixteen pins to a register. Channel 3 is P0.10, so its field
  // starts at bit 20 of the first; channel 7 is P0.26, so (26 - 16) x 2 = 20 in the second.
  struct Case {
    int channel;
    std::uint32_t reg, field;
  } const cases[] = {{3, kPinsel0, 3u << 20},
                     {7, kPinsel1, 3u << 20},
                     {0, kPinsel1, 3u << 12},
                     {5, kPinsel0, 3u << 24}};
  for (const Case& c : cases) {
    // Clears the field first, so that the call has to set it; the values read next are the
    // baseline for the bits that must not change.
    m.write32(c.reg, m.read32(c.reg) & ~c.field);
    const std::uint32_t p0 = m.read32(kPinsel0), p1 = m.read32(kPinsel1);
    call("configAD", {static_cast<std::uint32_t>(c.channel)});
    const std::uint32_t want0 = c.reg == kPinsel0 ? p0 | c.field : p0;
    const std::uint32_t want1 = c.reg == kPinsel1 ? p1 | c.field : p1;
    EXPECT_EQ(m.read32(kPinsel0), want0) << "channel " << c.channel;
    EXPECT_EQ(m.read32(kPinsel1), want1) << "channel " << c.channel;
    call("configAD", {static_cast<std::uint32_t>(c.channel)});
    EXPECT_EQ(m.read32(kPinsel0), want0) << "twice is once";
    EXPECT_EQ(m.read32(kPinsel1), want1) << "twice is once";
  }
}

TEST_F(Analog, APinOutOfItsAnalogFunctionReadsZero) {
  m.nets().drive(kChannelNet[1], driver, Drive::High);
  m.write32(kPinsel1, m.read32(kPinsel1) & ~(3u << 14));  // P0.23 back to GPIO
  EXPECT_EQ(ad(1), 0);
  // The read returns 0 but is also reported as a guest error naming the channel, which tells it
  // apart from a grounded pin.
  ASSERT_EQ(guest_errors.size(), 1u);
  EXPECT_NE(guest_errors[0].find("AD0.1"), std::string::npos) << guest_errors[0];
  call("configAD", {1});
  // The pin was driven high all along, so selecting its function again is enough for full scale.
  EXPECT_EQ(ad(1), 65472);
}

TEST_F(Analog, ChannelsOutsideZeroToSevenAreRefusedAtOnce) {
  const std::uint32_t p0 = m.read32(kPinsel0), p1 = m.read32(kPinsel1);
  m.trace_registers(true);
  // 8 is the first channel past the range, and -1 reaches the firmware as 0xFFFFFFFF.
  for (const int channel : {8, 31, 32, -1}) {
    const Picos start = m.now();
    EXPECT_EQ(ad(channel), -1) << channel;
    // A conversion takes about 3.667 us, so an answer within 2 us cannot have waited for one.
    EXPECT_LT(micros(m.now() - start), 2) << channel;
    call("configAD", {static_cast<std::uint32_t>(channel)});
  }
  m.trace_registers(false);
  // Only writes count as failures here; reading a register is allowed.
  for (const auto& a : m.register_trace())
    if (a.write) ADD_FAILURE() << "register written at " << std::hex << a.addr;
  EXPECT_EQ(m.read32(kPinsel0), p0);
  EXPECT_EQ(m.read32(kPinsel1), p1);
}

}  // namespace
}  // namespace fwtest
