// Pulse timing on the wire: RCTIME, PULSIN, PULSOUT and COUNT against levels
// a test driver puts on a board pin at exact simulated times.
#include <cstdint>
#include <vector>

#include "firmware_fixture.hpp"

namespace fwtest {
namespace {

using sim::Drive;

constexpr std::uint32_t kPin = 6;  // board pin 6
constexpr unsigned kNet = 4;       // P0.4

class Pulses : public Firmware {
 protected:
  void SetUp() override {
    Firmware::SetUp();
    boot();
    driver = m.nets().add_driver("test");
  }

  // The test's level on the pin from `at` microseconds after now on.
  void drive_at(double at_us, Drive how) {
    const Picos when = m.now() + static_cast<Picos>(at_us * kPicosPerMicro);
    m.scheduler().schedule(when, [this, how] { m.nets().drive(kNet, driver, how); });
  }
  void drive_now(Drive how) { m.nets().drive(kNet, driver, how); }

  // Calls `name` and gives its result and how long the call took, in us.
  struct Timed {
    std::int32_t result;
    double took_us;
  };
  Timed timed_call(const char* name, std::vector<std::uint32_t> args) {
    const Picos start = m.now();
    const std::uint32_t r = call(name, args);
    return {signed_word(r), micros(m.now() - start)};
  }

  sim::Nets::DriverId driver = 0;
};

TEST_F(Pulses, RctimeTimesTheLevelFromTheCall) {
  struct Case {
    int state;
    Drive at_call;
    double change_us;  // when the level flips; 0: never
    std::int32_t want;
  };
  const Case cases[] = {
      {1, Drive::Low, 0, 1},        // not at the level: 1 at once
      {1, Drive::High, 500, 500},   // high for 500 us
      {0, Drive::Low, 1234, 1234},  // low
      {2, Drive::Low, 300, 300},    // any state but 1 times a low level
      {1, Drive::High, 999'000, 999'000},
  };
  for (const Case& c : cases) {
    drive_now(c.at_call);
    m.run_for(10 * kPicosPerMicro);
    if (c.change_us > 0) drive_at(c.change_us, c.at_call == Drive::High ? Drive::Low : Drive::High);
    const Timed t = timed_call("RCTIME", {kPin, static_cast<std::uint32_t>(c.state)});
    EXPECT_NEAR(t.result, c.want, 2) << "state " << c.state << ", change at " << c.change_us;
    if (c.want == 1) {
      EXPECT_LT(t.took_us, 5);
    }
    m.run_for(10 * kPicosPerMicro);
  }
}

TEST_F(Pulses, RctimeGivesZeroForALevelThatStaysASecond) {
  drive_now(Drive::High);
  const Timed t = timed_call("RCTIME", {kPin, 1});
  EXPECT_EQ(t.result, 0);
  EXPECT_NEAR(t.took_us, 1'000'000, 5);
}

TEST_F(Pulses, PulsinMeasuresTheNextWholePulse) {
  // High at the call: that pulse is let pass; the next one, 250 us wide, is
  // measured.
  drive_now(Drive::High);
  drive_at(100, Drive::Low);
  drive_at(300, Drive::High);
  drive_at(550, Drive::Low);
  EXPECT_NEAR(timed_call("PULSIN", {kPin, 1}).result, 250, 1);

  // A low pulse (state 0) of 400 us.
  drive_now(Drive::High);
  drive_at(200, Drive::Low);
  drive_at(600, Drive::High);
  EXPECT_NEAR(timed_call("PULSIN", {kPin, 0}).result, 400, 1);

  // Any non-zero state asks for a high pulse.
  drive_now(Drive::Low);
  drive_at(50, Drive::High);
  drive_at(1050, Drive::Low);
  EXPECT_NEAR(timed_call("PULSIN", {kPin, 7}).result, 1000, 1);
}

TEST_F(Pulses, PulsinTimesOutInEachPhase) {
  struct Case {
    Drive level;        // held from the call on
    double pulse_at;    // a 1.5 s pulse from then, 0: none
    double returns_at;  // us after the call
  } const cases[] = {
      {Drive::Low, 0, 1'000'000},        // no leading edge
      {Drive::High, 0, 1'000'000},       // never at rest
      {Drive::Low, 100'000, 1'100'000},  // the pulse lasts too long
  };
  for (const Case& c : cases) {
    drive_now(c.level);
    m.run_for(10 * kPicosPerMicro);
    if (c.pulse_at > 0) {
      drive_at(c.pulse_at, Drive::High);
      drive_at(c.pulse_at + 1'500'000, Drive::Low);
    }
    const Timed t = timed_call("PULSIN", {kPin, 1});
    EXPECT_EQ(t.result, 0);
    EXPECT_NEAR(t.took_us, c.returns_at, 10) << "pulse at " << c.pulse_at;
    m.run_for(2 * kPicosPerSecond);
  }
}

TEST_F(Pulses, PulsoutInvertsTheDrivenLevelAndRestoresIt) {
  m.nets().keep_history(kNet);
  struct Case {
    bool latch_high;
    int duration;
    double min_us, max_us;
  } const cases[] = {
      {false, 1500, 1499, 1500},
      {true, 20, 19, 20},
      {false, 0, 0, 1},   // inverted and restored at once
      {false, -5, 0, 1},  // likewise: the comparison is signed
  };
  for (const Case& c : cases) {
    // Set the latch with the pin an input, so the pulse starts from it.
    m.write32(c.latch_high ? 0xE0028004 : 0xE002800C, 1u << kNet);
    m.nets().clear_history(kNet);
    call("PULSOUT", {kPin, static_cast<std::uint32_t>(c.duration)});
    const auto& h = m.nets().history(kNet);
    ASSERT_GE(h.size(), 2u) << "duration " << c.duration;
    const auto& start = h[h.size() - 2];
    const auto& end = h.back();
    EXPECT_EQ(start.level, !c.latch_high);
    EXPECT_EQ(end.level, c.latch_high);
    EXPECT_GE(micros(end.time - start.time), c.min_us) << "duration " << c.duration;
    EXPECT_LE(micros(end.time - start.time), c.max_us) << "duration " << c.duration;
    EXPECT_TRUE(m.read32(0xE0028008) & (1u << kNet)) << "the pin stays an output";
  }
}

TEST_F(Pulses, CountHalvesTheChangesSeen) {
  // A 1 kHz square wave for longer than the count.
  auto square_wave = [this](double from_us, int cycles) {
    for (int i = 0; i < cycles; ++i) {
      drive_at(from_us + i * 1000.0, Drive::High);
      drive_at(from_us + i * 1000.0 + 500, Drive::Low);
    }
  };
  drive_now(Drive::Low);
  square_wave(250, 120);
  EXPECT_EQ(timed_call("COUNT", {kPin, 100}).result, 100);
  m.run_for(30 * kPicosPerMilli);

  drive_at(5000, Drive::High);  // a single edge
  const Timed one = timed_call("COUNT", {kPin, 10});
  EXPECT_EQ(one.result, 1);
  EXPECT_NEAR(one.took_us, 10'000, 2);

  square_wave(10, 5);
  for (const int duration : {0, -1}) {
    const Timed none = timed_call("COUNT", {kPin, static_cast<std::uint32_t>(duration)});
    EXPECT_EQ(none.result, 0);
    EXPECT_LT(none.took_us, 5) << "duration " << duration;
  }
}

}  // namespace
}  // namespace fwtest
