// The pulse, tone and analog example programs, run by the simulator's
// command line on their board files: what they print, what the parts saw,
// what the speaker recorded; and the one-line errors for bad part options.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "../support/command.hpp"
#include "../support/examples.hpp"
#include "../support/spectrum.hpp"
#include "../support/temp_path.hpp"
#include "../support/wav_reader.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::example;
using testsupport::Result;
using testsupport::run;
using testsupport::sim;

std::string board(const char* name) {
  return std::string(" --board " BOARDS_DIR "/") + name + ".toml ";
}

TEST(PulseExamples, ServoSweepTurnsTheServoFromEndToEnd) {
  const Result r =
      run(sim("--verbose" + board("servo_sweep") + "--stop-after 2.5 " + example("servo_sweep")));
  EXPECT_EQ(r.status, 0) << r.out;
  for (const char* angle : {"servo pan: 0 degrees", "servo pan: 90 degrees",
                            "servo pan: 180 degrees", "servo: 1500 us\n"})
    EXPECT_NE(r.out.find(angle), std::string::npos) << angle << "\n" << r.out;
  EXPECT_EQ(r.out.find("out of range"), std::string::npos) << r.out;
}

TEST(PulseExamples, RangeFinderPrintsCentimetres) {
  const Result r = run(sim(board("range_finder") + "--stop-after 0.5 " + example("range_finder")));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("distance: 123 cm\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("protocol"), std::string::npos) << r.out;
  const Result far = run(sim("--attach ranger:trig=pin2,echo=pin3,cm=450 --stop-after 0.3 " +
                             example("range_finder")));
  EXPECT_NE(far.out.find("distance: out of range\n"), std::string::npos) << far.out;
}

TEST(PulseExamples, LightMeterFollowsThePhotoresistor) {
  const Result r = run(sim(board("light_meter") + "--stop-after 3 " + example("light_meter")));
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<int> times;
  const std::regex line("light: (\\d+) us");
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), line), end; it != end; ++it)
    times.push_back(std::stoi((*it)[1]));
  // RC ln(3.3 / 1.6 V) with 100 nF and 2 k, 10 k, 50 k.
  for (const double want : {144.8, 723.9, 3619.6}) {
    EXPECT_TRUE(
        std::any_of(times.begin(), times.end(), [&](int t) { return std::abs(t - want) <= 1; }))
        << want << "\n"
        << r.out;
  }
}

TEST(PulseExamples, TuneIsRecordedAtItsPitches) {
  const fs::path dir = testsupport::temp_path("pulse_examples_tune");
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(BOARDS_DIR "/tune.toml", dir / "tune.toml");  // the WAV lands beside it
  const Result r =
      run(sim("--board " + (dir / "tune.toml").string() + " --stop-after 2.5 " + example("tune")));
  EXPECT_NE(r.out.find("tune: done\n"), std::string::npos) << r.out;
  const testsupport::Wav w = testsupport::read_wav((dir / "tune.wav").string());
  ASSERT_TRUE(w.ok);
  ASSERT_EQ(w.samples.size(), 2'500u * 44'100 / 1000);
  auto window = [&](double from_s, double to_s) {
    std::vector<double> x;
    for (auto i = static_cast<std::size_t>(from_s * 44'100); i < to_s * 44'100; ++i)
      x.push_back(w.samples[i] / 32767.0);
    return x;
  };
  // The pitch follows the speed of FREQOUT's frames, and that depends on
  // where the code lands in flash (the memory accelerator's lines): in this
  // image the frames run about 1 % slower than in compass.elf, for which
  // the pitch constants were measured, so the notes sound 1 to 1.6 % flat.
  constexpr double kPitchError = 0.02;
  EXPECT_NEAR(testsupport::peak(window(0.03, 0.18), 480, 560), 523, 523 * kPitchError)
      << "first note";
  const auto chord = window(1.8, 2.25);
  EXPECT_NEAR(testsupport::peak(chord, 480, 560), 523, 523 * kPitchError) << "chord, low note";
  EXPECT_NEAR(testsupport::peak(chord, 620, 700), 659, 659 * kPitchError) << "chord, high note";
  fs::remove_all(dir);
}

TEST(PulseExamples, BadPartOptionsGiveOneLineAndExitCode2) {
  struct Case {
    const char* args;
    const char* reason;
  };
  const Case cases[] = {
      {"--attach rc:net=pin5,r=10k", "option 'c' is required"},
      {"--attach rc:net=pin5,r=10k,c=100n,r_at=1s", "r_at=1s: '1s' is not TIME:OHMS"},
      {"--attach pot:net=pin16,sine=5,volts=1.65,amplitude=2",
       "amplitude=2 must be from 0 to 1.65"},
      {"--attach wave:net=pin6,hz=1000,width=5us", "width goes with period, not hz"},
      {"--attach servo:net=pin99", "'pin99' is not one of the board's pin numbers"},
      {"--attach ranger:trig=pin2", "option 'echo' is required"},
      {"--attach speaker:net=pin6", "option 'file' is required"},
      {"--wav /nonexistent/dir/x.wav:net=pin6", "file=/nonexistent/dir/x.wav cannot be created"},
      {"--wav tune.wav:net=P0.40", "'P0.40' is not a port-0 pin"},
  };
  for (const auto& c : cases) {
    testsupport::expect_one_line_error(
        sim(std::string(c.args) + " --stop-after 0.01 " + example("tune")), c.args, c.reason);
  }
}

}  // namespace
