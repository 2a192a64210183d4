// The compass calibration walkthrough end to end: console prompts and
// reports, the keys, and the calibration pulses as the compass module on the
// wire sees them.
#include <cstdint>
#include <string>
#include <vector>

#include "firmware_fixture.hpp"

namespace fwtest {
namespace {

constexpr unsigned kCal = 13;     // board pin 10: the module's calibration line
constexpr unsigned kStatus = 19;  // board pin 11: its status line

const std::string kPrompt[4] = {
    "Point robot north, then press 'c'\n", "Point robot east, then press 'c'\n",
    "Point robot south, then press 'c'\n", "Point robot west, then press 'c'\n"};
const std::string kHigh = "Calibrating input is HIGH.\n";
const std::string kLow = "Calibrating input is LOW.\n";
const std::string kGood = "The compass has been calibrated.\n";
const std::string kBad = "Something went wrong, calibrate again.\n";

struct Pulse {
  Picos fall, rise;
};

class Walkthrough : public Firmware {
 protected:
  void attach_compass(const std::string& extra = "") {
    m.attach("compass:cal=P0.13,status=P0.19" + extra);
    m.nets().keep_history(kCal);
  }

  // Low pulses on the calibration line so far, from 1 ms up: main makes the
  // line an output (latch still low) just before it sets it high, which
  // shows as a sub-microsecond glitch at start-up.
  std::vector<Pulse> pulses() {
    std::vector<Pulse> out;
    const auto& h = m.nets().history(kCal);
    for (std::size_t i = 0; i + 1 < h.size(); ++i)
      if (!h[i].level && h[i + 1].level && h[i + 1].time - h[i].time >= kPicosPerMilli)
        out.push_back({h[i].time, h[i + 1].time});
    return out;
  }

  // Types `keys`, then waits until `text` follows on the console.
  void press(const std::string& keys, const std::string& text) {
    m.console_input(keys);
    ASSERT_TRUE(m.run_until_output(text, 3 * kPicosPerSecond))
        << "waiting for: " << text << "console: " << m.console_text();
  }

  // Nothing new on the console for `ms` milliseconds.
  void expect_quiet(Picos ms) {
    const auto before = m.console_text();
    m.run_for(ms * kPicosPerMilli);
    EXPECT_EQ(m.console_text(), before);
  }
};

TEST_F(Walkthrough, FullPassWithACompassThatCalibrates) {
  attach_compass();
  ASSERT_TRUE(m.run_until_output(kPrompt[0] + kLow, 2 * kPicosPerSecond)) << m.console_text();
  EXPECT_EQ(m.console_text(), kPrompt[0] + kLow);
  EXPECT_TRUE(pulses().empty());

  std::string want = kPrompt[0] + kLow;
  for (int i = 1; i < 4; ++i) {
    want += kPrompt[i] + kLow;
    press("c", want);
  }
  want += kGood + kPrompt[0] + kHigh;
  press("c", want);
  EXPECT_EQ(m.console_text(), want);

  const auto p = pulses();
  ASSERT_EQ(p.size(), 4u);
  for (const auto& pulse : p) {
    const double ms = micros(pulse.rise - pulse.fall) / 1000.0;
    EXPECT_GE(ms, 499.999);
    EXPECT_LE(ms, 500.010);
  }
  EXPECT_TRUE(m.nets().level(kCal)) << "the calibration line rests high";
}

TEST_F(Walkthrough, CompassThatFailsGetsTheOtherVerdict) {
  attach_compass(",fail=1");
  ASSERT_TRUE(m.run_until_output(kPrompt[0] + kLow, 2 * kPicosPerSecond));
  press("cccc", kBad + kPrompt[0] + kLow);
  EXPECT_EQ(m.console_text(), kPrompt[0] + kLow + kPrompt[1] + kLow + kPrompt[2] + kLow +
                                  kPrompt[3] + kLow + kBad + kPrompt[0] + kLow);
}

TEST_F(Walkthrough, OnlyLowerCaseCAdvances) {
  attach_compass();
  ASSERT_TRUE(m.run_until_output(kPrompt[0] + kLow, 2 * kPicosPerSecond));
  m.console_input(std::string("C x\r\n\xff\x00", 7));
  expect_quiet(100);
  EXPECT_TRUE(pulses().empty()) << "no pulse for another key";
  press("c", kPrompt[1]);
  EXPECT_EQ(pulses().size(), 1u);
}

TEST_F(Walkthrough, KeysTypedAheadAreCountedAndOthersLost) {
  attach_compass();
  ASSERT_TRUE(m.run_until_output(kPrompt[0] + kLow, 2 * kPicosPerSecond));
  // Four quick presses: four pulses back to back, each after its prompt and
  // status line; the stray keys in between advance nothing.
  press("xcyczcc", kGood);
  const auto p = pulses();
  ASSERT_EQ(p.size(), 4u);
  for (std::size_t i = 1; i < p.size(); ++i) {
    // Between two pulses only a prompt and a status line are sent (about 60
    // characters at 0.52 ms).
    const double gap_ms = micros(p[i].fall - p[i - 1].rise) / 1000.0;
    EXPECT_GT(gap_ms, 20.0);
    EXPECT_LT(gap_ms, 40.0);
  }
  press("", kPrompt[0] + kHigh);  // the next pass begins without a key
  expect_quiet(200);
}

TEST_F(Walkthrough, StatusIsSampledAfterEachPromptAndAfterTheLastPulse) {
  // A test driver on the status line instead of the module: high while the
  // prompts go out, low from the end of the fourth pulse.
  const auto driver = m.nets().add_driver("test");
  m.nets().drive(kStatus, driver, sim::Drive::High);
  m.nets().keep_history(kCal);
  ASSERT_TRUE(m.run_until_output(kPrompt[0] + kHigh, 2 * kPicosPerSecond));
  int rises = 0;
  m.nets().on_edge(kCal, [&](unsigned, bool level) {
    if (level && ++rises == 4) m.nets().drive(kStatus, driver, sim::Drive::Low);
  });
  press("cccc", kBad + kPrompt[0] + kLow);
  EXPECT_EQ(m.console_text(), kPrompt[0] + kHigh + kPrompt[1] + kHigh + kPrompt[2] + kHigh +
                                  kPrompt[3] + kHigh + kBad + kPrompt[0] + kLow);
}

}  // namespace
}  // namespace fwtest
