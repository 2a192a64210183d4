// The compass module part: counting calibration pulses, the status line,
// the fail build, short pulses, the restart of the count; and the part
// registry's option errors.
#include "parts/compass.hpp"

#include <memory>
#include <stdexcept>
#include <string>

#include "model_fixture.hpp"
#include "parts/part.hpp"

namespace modeltest {
namespace {

using sim::Compass;
using sim::Drive;

// Plays the board around a compass part: it pulses the calibration net in simulated time and
// checks the part by its counters, by the status net and by the log. The fixture builds the part
// from a spec string through the registry, so option parsing runs on the way. Edges reach the part
// through the nets and time moves when a test runs the scheduler, so a pulse is two drives with a
// run between them. The line has to be high before the first pulse, which attach() sees to.
constexpr unsigned kCal = 13, kStatus = 19;

class CompassTest : public ModelTest {
 protected:
  sim::BoardContext ctx{sched, nets, log};
  sim::Nets::DriverId board = nets.add_driver("board");
  // Declared last, so it is destroyed first, while the context and the base class's nets,
  // scheduler and log still exist.
  std::unique_ptr<sim::Part> part;

  // `extra` is appended as it stands, so it must bring its own comma, as in ",fail=1". The
  // returned reference lasts until `part` is reset or replaced; a part of another type would throw
  // std::bad_cast.
  Compass& attach(const std::string& extra = "") {
    nets.drive(kCal, board, Drive::High);  // the board holds the line high at rest
    part = sim::PartRegistry::create(ctx, "compass:cal=P0.13,status=P0.19" + extra);
    return dynamic_cast<Compass&>(*part);
  }
  // A low pulse of `width` on the calibration line, then 100 ms of rest.
  void pulse(Picos width) {
    nets.drive(kCal, board, Drive::Low);
    run_for(width);
    nets.drive(kCal, board, Drive::High);
    run_for(100 * kPicosPerMilli);
  }
  bool status() const { return nets.level(kStatus); }
};

TEST_F(CompassTest, FourPulsesCalibrateAndTheStatusRisesAtTheLastRelease) {
  nets.set_pull(kStatus, sim::Pull::Up);
  Compass& c = attach();
  // History starts after attach(), so the fall caused by attaching against the pull-up is left out
  // and the one entry expected below is the rise.
  nets.keep_history(kStatus);
  EXPECT_FALSE(status()) << "the module drives its status line low at rest";
  for (int i = 1; i <= 3; ++i) {
    pulse(500 * kPicosPerMilli);
    EXPECT_EQ(c.pulses_counted(), unsigned(i));
    EXPECT_FALSE(status());
  }
  // The fourth pulse is made by hand because pulse() would run 100 ms more; here the status is
  // read at the very instant of release.
  nets.drive(kCal, board, Drive::Low);
  run_for(500 * kPicosPerMilli);
  const Picos release = sched.now();
  nets.drive(kCal, board, Drive::High);
  EXPECT_TRUE(status());
  EXPECT_TRUE(c.calibrated());
  ASSERT_EQ(nets.history(kStatus).size(), 1u);
  EXPECT_EQ(nets.history(kStatus)[0].time, release);
  EXPECT_EQ(count(sim::Log::Kind::Protocol), 0);
}

TEST_F(CompassTest, FailBuildKeepsTheStatusLow) {
  Compass& c = attach(",fail=1");
  for (int i = 0; i < 4; ++i) pulse(500 * kPicosPerMilli);
  EXPECT_EQ(c.pulses_counted(), 4u);
  EXPECT_FALSE(c.calibrated());
  EXPECT_FALSE(status());
}

TEST_F(CompassTest, ShortPulsesAreNotCountedAndReportedOnceWithTheShortest) {
  Compass& c = attach();
  pulse(100 * kPicosPerMilli - 1);
  EXPECT_EQ(c.pulses_counted(), 0u);
  pulse(100 * kPicosPerMilli);
  EXPECT_EQ(c.pulses_counted(), 1u) << "exactly 100 ms is enough";
  pulse(3 * kPicosPerMilli);
  EXPECT_EQ(c.pulses_counted(), 1u);
  pulse(Compass::kInputFilter - 1);  // a glitch: filtered out silently
  pulse(Compass::kInputFilter);      // the shortest pulse the module sees
  EXPECT_EQ(c.pulses_counted(), 1u);
  EXPECT_EQ(count(sim::Log::Kind::Protocol), 0) << "told at the end, not as they come";
  c.report_violations();
  ASSERT_EQ(count(sim::Log::Kind::Protocol), 1);
  // The three short pulses were 100 ms less 1 ps, 3 ms and 10 us; the filtered glitch is not among
  // them. The text stops before the time of the first.
  EXPECT_EQ(count(sim::Log::Kind::Protocol,
                  "compass: calibration pulse on P0.13 lasted 10.000 us, under the 100 ms the "
                  "module needs; not counted (worst of 3, the first at "),
            1);
}

TEST_F(CompassTest, ThePulseAfterACalibrationStartsANewCount) {
  Compass& c = attach();
  for (int i = 0; i < 4; ++i) pulse(500 * kPicosPerMilli);
  ASSERT_TRUE(status());
  pulse(50 * kPicosPerMilli);
  EXPECT_TRUE(status()) << "a short pulse changes nothing";
  pulse(500 * kPicosPerMilli);
  EXPECT_FALSE(status());
  EXPECT_EQ(c.pulses_counted(), 1u);
  // One pulse already counts towards the new round, so three more make four.
  for (int i = 0; i < 3; ++i) pulse(500 * kPicosPerMilli);
  EXPECT_TRUE(status());
  EXPECT_TRUE(c.calibrated());
}

TEST_F(CompassTest, DetachingReleasesTheStatusLine) {
  attach();
  ASSERT_TRUE(nets.driven(kStatus));
  part.reset();
  EXPECT_FALSE(nets.driven(kStatus));
  // This edge would call into the destroyed part if its listener were still registered.
  nets.drive(kCal, board, Drive::Low);  // no listener left behind
}

TEST_F(CompassTest, BadAttachSpecsSayWhatIsWrong) {
  const std::pair<const char*, const char*> cases[] = {
      {"nosuch:a=1", "unknown part 'nosuch'"},
      {":cal=P0.1", "no name"},
      {"compass", "'cal' is required"},
      {"compass:status=P0.19", "'cal' is required"},
      {"compass:cal=P0.13", "'status' is required"},
      {"compass:cal=P0.40,status=P0.19", "'P0.40' is not a port-0 pin"},
      {"compass:cal=P0.13,status=P0.13", "different nets"},
      {"compass:cal=P0.13,status=a b", "'a b' is not a net name"},
      {"compass:cal=P0.13,status=P0.19,fail=2", "must be 0 or 1"},
      {"compass:cal=P0.13,status=P0.19,speed=3", "unknown option 'speed'"},
      {"compass:cal=P0.13,cal=P0.14,status=P0.19", "given twice"},
      {"compass:cal=P0.13,,status=P0.19", "not of the form key=value"},
      {"compass:cal", "not of the form key=value"},
  };
  for (auto [spec, complaint] : cases) {
    try {
      // The result is dropped at once, so a spec accepted by mistake leaves no part attached for
      // the next case.
      sim::PartRegistry::create(ctx, spec);
      ADD_FAILURE() << spec << " was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(complaint), std::string::npos)
          << spec << ": " << e.what();
    }
  }
  EXPECT_FALSE(nets.driven(kStatus)) << "nothing half-attached";
}

TEST_F(CompassTest, RegistryListsTheCompass) {
  const auto* e = sim::PartRegistry::find("compass");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->usage, "compass:cal=NET,status=NET[,fail=1]");
  EXPECT_FALSE(sim::PartRegistry::all().empty());
}

}  // namespace
}  // namespace modeltest
