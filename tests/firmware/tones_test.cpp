// Software PWM and tones on the wire: PWM's duty and FREQOUT's sample frames
// as the pin's edge history shows them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/spectrum.hpp"
#include "../support/temp_path.hpp"
#include "../support/wav_reader.hpp"
#include "firmware_fixture.hpp"
#include "parts/speaker.hpp"

namespace fwtest {
namespace {

constexpr std::uint32_t kPin = 6;  // board pin 6
constexpr unsigned kNet = 4;       // P0.4
constexpr std::uint32_t kIodir = 0xE0028008;

class Tones : public Firmware {
 protected:
  void SetUp() override {
    Firmware::SetUp();
    boot();
    m.nets().keep_history(kNet);
  }

  // Calls the statement with the pin's history cleared; the call's start
  // and end times.
  std::pair<Picos, Picos> play(const char* name, const std::vector<std::uint32_t>& args) {
    m.nets().clear_history(kNet);
    const Picos start = m.now();
    call(name, args);
    return {start, m.now()};
  }

  std::vector<sim::Edge> edges() { return m.nets().history(kNet); }
  bool is_input() { return (m.read32(kIodir) & (1u << kNet)) == 0; }
};

// High and low times of the whole periods, between the first and the last
// rising edge.
struct Split {
  double high_us = 0, low_us = 0;
  int periods = 0;
};
Split split(const std::vector<sim::Edge>& h) {
  Split s;
  std::size_t first = 0;
  while (first < h.size() && !h[first].level) ++first;
  for (std::size_t i = first; i + 1 < h.size(); ++i) {
    const double dt = static_cast<double>(h[i + 1].time - h[i].time) / kPicosPerMicro;
    (h[i].level ? s.high_us : s.low_us) += dt;
    if (!h[i + 1].level && i + 2 < h.size()) ++s.periods;
  }
  return s;
}

TEST_F(Tones, PwmHoldsTheDutyForTheDuration) {
  struct Case {
    int duty;
    double want;  // fraction high; 0 and 1: steady
  } const cases[] = {{0, 0}, {255, 1}, {256, 0}, {511, 1}, {64, 0.25}, {128, 0.5}, {192, 0.75}};
  double period_us = 0;
  for (const Case& c : cases) {
    const bool before = m.nets().level(kNet);
    const auto [start, end] = play("PWM", {kPin, static_cast<std::uint32_t>(c.duty), 5});
    const auto h = edges();
    EXPECT_TRUE(is_input()) << "duty " << c.duty;
    EXPECT_GE(micros(end - start), 5000) << "duty " << c.duty;
    if (c.want == 0 || c.want == 1) {
      // One level write at the start, then a steady level until the pin is
      // released at the end.
      const Picos settled = start + 2 * kPicosPerMicro;
      const Picos released = end - 2 * kPicosPerMicro;
      bool level = before;
      for (const auto& e : h) {
        if (e.time <= settled) level = e.level;
        if (e.time > settled && e.time < released) ADD_FAILURE() << "edge during duty " << c.duty;
      }
      EXPECT_EQ(level, c.want == 1) << "duty " << c.duty;
      EXPECT_LT(micros(end - start), 5010) << "duty " << c.duty;
      continue;
    }
    const Split s = split(h);
    ASSERT_GT(s.periods, 10) << "duty " << c.duty;
    EXPECT_NEAR(s.high_us / (s.high_us + s.low_us), c.want, 0.01) << "duty " << c.duty;
    const double period = (s.high_us + s.low_us) / s.periods;
    if (period_us == 0) period_us = period;
    EXPECT_NEAR(period, period_us, 0.01 * period_us) << "the period does not depend on the duty";
    // Whole periods only: it may run up to one period past the duration.
    EXPECT_LT(micros(end - start), 5000 + period + 5) << "duty " << c.duty;
  }
}

TEST_F(Tones, AnLedOnThePwmPinLooksDimmed) {
  std::vector<std::string> seen;
  m.log().set_verbose(true);
  m.log().set_sink([&](sim::Log::Kind kind, Picos, const std::string& what) {
    if (kind == sim::Log::Kind::Info && what.rfind("led ", 0) == 0) seen.push_back(what);
  });
  m.attach("led:net=pin6,name=D1");
  play("PWM", {kPin, 64, 100});
  m.run_for(30 * kPicosPerMilli);
  // Made an output (low), then high; dimmed to a quarter for 100 ms; lit
  // again once the pin is released and floats high.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], "led D1: off");
  EXPECT_EQ(seen[1], "led D1: on");
  int percent = -1;
  EXPECT_EQ(std::sscanf(seen[2].c_str(), "led D1: %d%% brightness", &percent), 1) << seen[2];
  EXPECT_NEAR(percent, 25, 1) << "64/256 plus the loop's own instructions";
  EXPECT_EQ(seen[3], "led D1: on");
}

TEST_F(Tones, DurationZeroPlaysNothing) {
  for (const char* name : {"PWM", "FREQOUT"}) {
    const std::vector<std::uint32_t> args = name[0] == 'P'
                                                ? std::vector<std::uint32_t>{kPin, 128, 0}
                                                : std::vector<std::uint32_t>{kPin, 0, 440, 0};
    const auto [start, end] = play(name, args);
    // The period division and the level writes, no frame or PWM period.
    EXPECT_LT(micros(end - start), 10) << name;
    EXPECT_LE(edges().size(), 2u) << name;
    EXPECT_TRUE(is_input()) << name;
  }
}

// The low part of each sample frame, from its falling edge to the rising
// edge that ends the frame (the first low, from making the pin an output,
// is not a frame).
std::vector<double> frame_lows(const std::vector<sim::Edge>& h) {
  std::vector<double> lows;
  for (std::size_t i = 1; i + 1 < h.size(); ++i)
    if (!h[i].level) lows.push_back(static_cast<double>(h[i + 1].time - h[i].time));
  return lows;
}

// Durations that differ by at least 50 ns counted once each (a countdown
// step is several cycles of 16.7 ns).
int distinct_durations(std::vector<double> ps) {
  std::sort(ps.begin(), ps.end());
  int distinct = ps.empty() ? 0 : 1;
  for (std::size_t i = 1; i < ps.size(); ++i)
    if (ps[i] - ps[i - 1] > 50'000) ++distinct;
  return distinct;
}

TEST_F(Tones, FreqoutFramesFollowTheToneCount) {
  struct Case {
    int freq1, freq2;
    bool two_tones;
  } const cases[] = {{440, 0, false}, {440, -5, false}, {440, 1, true}, {523, 659, true}};
  for (const Case& c : cases) {
    const auto [start, end] = play("FREQOUT", {kPin, 20, static_cast<std::uint32_t>(c.freq1),
                                               static_cast<std::uint32_t>(c.freq2)});
    EXPECT_TRUE(is_input());
    const auto lows = frame_lows(edges());
    const double frames_per_second = lows.size() / (micros(end - start) / 1e6);
    // Single-tone frames run at about 88,950 a second, two-tone frames at
    // 64,000 to 68,000 (the division time varies with the operands).
    if (c.two_tones) {
      EXPECT_NEAR(frames_per_second, 66'000, 2'000) << c.freq1 << " + " << c.freq2;
    } else {
      EXPECT_NEAR(frames_per_second, 88'950, 600) << c.freq1;
    }
    // Every frame is 34 countdown steps; the low part lasts 33 - n steps
    // (34 for n = 0). Over whole cycles a single tone shows every n from 0
    // to 31: 32 different low times; two tones add up to at most 30.
    const int distinct = distinct_durations(lows);
    if (c.two_tones) {
      EXPECT_LE(distinct, 31) << c.freq1 << " + " << c.freq2;
    } else {
      EXPECT_EQ(distinct, 32) << c.freq1;
    }
  }
}

TEST_F(Tones, FreqoutTakesAFirstFrequencyOfZeroAsOne) {
  // The edges of 5 ms of a tone, relative to the first one.
  auto relative = [this](int freq1) {
    play("FREQOUT", {kPin, 5, static_cast<std::uint32_t>(freq1), 0});
    std::vector<double> times;
    for (const auto& e : edges()) times.push_back(micros(e.time - edges().front().time));
    return times;
  };
  relative(1);  // the pin's latch and direction as every call leaves them
  const auto one = relative(1);
  for (const int freq1 : {0, -7}) {
    const auto other = relative(freq1);
    // The same tone, but for the cycle or two its argument check takes
    // (which can move an edge across the end of the 5 ms).
    ASSERT_NEAR(static_cast<double>(other.size()), static_cast<double>(one.size()), 2) << freq1;
    for (std::size_t i = 0; i < std::min(one.size(), other.size()); ++i)
      ASSERT_NEAR(other[i], one[i], 0.05) << freq1;
  }
}

TEST_F(Tones, FreqoutAboveTheFrameRateStillPlays) {
  // Periods under 18 frames (or 0) play at the highest pitch instead of
  // dividing by zero or reading past the sine table.
  for (const int freq : {5000, 1'000'000}) {
    const auto [start, end] = play("FREQOUT", {kPin, 5, static_cast<std::uint32_t>(freq), 0});
    EXPECT_NEAR(micros(end - start), 5000, 20) << freq;
    EXPECT_GT(frame_lows(edges()).size(), 300u) << freq;
  }
}

using testsupport::peak;
using testsupport::power_at;

// What a speaker part on the pin rendered while the statement played: its
// samples from `start` to `end`, scaled to -1..1.
std::vector<double> listen(sim::Speaker& speaker, const std::string& path, Picos attached,
                           Picos start, Picos end) {
  speaker.flush();
  const testsupport::Wav w = testsupport::read_wav(path);
  EXPECT_TRUE(w.ok);
  EXPECT_EQ(w.rate, 44'100u);
  const auto index = [&](Picos t) {
    return static_cast<std::size_t>((t - attached) * 44'100 / kPicosPerSecond);
  };
  std::vector<double> out;
  for (std::size_t i = index(start) + 1; i < index(end) && i < w.samples.size(); ++i)
    out.push_back(w.samples[i] / 32767.0);
  return out;
}

TEST_F(Tones, FreqoutSoundsAtThePitchAskedInTheSpeakersFile) {
  // Measured on this board: within 0.2 % for single tones, 0.5 % for two
  // (see tones.cpp). 300 ms resolves about 3 Hz; the peak search is finer.
  const std::string path = testsupport::temp_path("tones_test_freqout.wav").string();
  const Picos attached = m.now();
  auto& speaker = dynamic_cast<sim::Speaker&>(m.attach("speaker:net=pin6,file=" + path));
  const auto [start, end] = play("FREQOUT", {kPin, 300, 440, 0});
  const auto one = listen(speaker, path, attached, start, end);
  EXPECT_NEAR(peak(one, 400, 480), 440, 440 * 0.005);
  EXPECT_GT(power_at(one, 440), 50 * power_at(one, 660)) << "a single tone";

  const auto [start2, end2] = play("FREQOUT", {kPin, 300, 440, 660});
  const auto two = listen(speaker, path, attached, start2, end2);
  EXPECT_NEAR(peak(two, 400, 480), 440, 440 * 0.006);
  EXPECT_NEAR(peak(two, 620, 700), 660, 660 * 0.006);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace fwtest
