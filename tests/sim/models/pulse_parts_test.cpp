// The parts for pulses, tones and analog input, through their nets: the RC
// network's closed-form crossing, the pot's shapes, the signal generator,
// the servo, the range finder, the speaker's sound file and the LED's
// brightness.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../../support/temp_path.hpp"
#include "../../support/wav_reader.hpp"
#include "parts/led.hpp"
#include "parts/part.hpp"
#include "parts/pot.hpp"
#include "parts/ranger.hpp"
#include "parts/rc.hpp"
#include "parts/servo.hpp"
#include "parts/speaker.hpp"
#include "parts/wave.hpp"
#include "parts_fixture.hpp"

namespace modeltest {
namespace {

using sim::Drive;

// These tests drive nets as the board would, or let a part drive them, and compare the resulting
// edges, voltages, reports or sound samples with values worked out by hand. `pin` is the board's
// own driver, used to charge, trigger or release a net. A usual test attaches a part, clears the
// history so that the attach itself is not counted, runs simulated time and then reads edge times
// relative to a saved start. Where a test attaches several parts in turn on one net, it clears
// `parts` first, which also ends the life of references returned by `attach`.
class PulseParts : public PartsFixture {
 protected:
  sim::Nets::DriverId pin = nets.add_driver("chip");

  // A high pulse of `width` from the board on `net`, starting now.
  void pulse(sim::NetId net, Picos width) {
    nets.drive(net, pin, Drive::High);
    run_for(width);
    // The net stays driven low, not released, and time stands at the falling edge, so a caller can
    // take `sched.now()` as the moment the pulse ended.
    nets.drive(net, pin, Drive::Low);
  }

  // Keeps the fraction of a microsecond, which the tolerances of 0.001 us need.
  double us(Picos t) const { return static_cast<double>(t) / kPicosPerMicro; }
};

TEST_F(PulseParts, RcDischargeCrossesTheThresholdAtRcLnV0OverVth) {
  // 10 k x 100 nF = 1 ms; from 3.3 V through R to ground the pin reads low
  // at 1.6 V; from 0 V towards the supply it reads high at 2.0 V.
  struct Case {
    // The wait is RC ln(start / threshold), measured from the rail the curve heads for. Towards
    // ground that is 1000 ln(3.3 / 1.6) = 723.9 us. Towards the supply, 2.0 V is 1.3 V short of
    // 3.3 V, giving 1000 ln(3.3 / 1.3) = 931.6 us. In the second row 4.7 k x 0.22 uF = 1034 us.
    const char* spec;
    Drive charge;
    double want_us;
  } const cases[] = {
      {"rc:net=P0.4,r=10k,c=100n", Drive::High, 1000 * std::log(3.3 / 1.6)},
      {"rc:net=P0.4,r=4.7kohm,c=0.22uF,to=gnd", Drive::High, 1034 * std::log(3.3 / 1.6)},
      {"rc:net=P0.4,r=10k,c=100n,to=vcc", Drive::Low, 1000 * std::log(3.3 / 1.3)},
  };
  for (const Case& c : cases) {
    parts.clear();
    nets.keep_history(4);
    auto& rc = attach<sim::Rc>(c.spec);
    nets.drive(4, pin, c.charge);
    run_for(5 * kPicosPerMilli);
    // The tight tolerance means that a driven pin sets the capacitor directly. Charging through r
    // with a time constant of 1 ms would leave an error of 3.3 e^-5, about 22 mV, after 5 ms.
    EXPECT_NEAR(rc.capacitor_volts(), c.charge == Drive::High ? 3.3 : 0, 1e-9) << c.spec;
    nets.clear_history(4);
    const Picos released = sched.now();
    nets.drive(4, pin, Drive::Release);
    ASSERT_TRUE(nets.history(4).empty()) << c.spec << ": no glitch at the release";
    run_for(10 * kPicosPerMilli);
    const auto& h = nets.history(4);
    ASSERT_EQ(h.size(), 1u) << c.spec;
    EXPECT_NEAR(us(h[0].time - released), c.want_us, 0.001) << c.spec;
    nets.drive(4, pin, Drive::Release);
  }
}

TEST_F(PulseParts, PhotoresistorBendsTheCurveWhereItsResistanceChanges) {
  nets.keep_history(5);
  auto& rc = attach<sim::Rc>("rc:net=P0.5,r=10k,c=100n,r_at=1500us:20k");
  nets.drive(5, pin, Drive::High);
  // The time in `r_at` is absolute. Releasing at 1 ms leaves exactly 0.5 ms of discharge through
  // 10 k before the step to 20 k at 1500 us.
  run_for(kPicosPerMilli);
  nets.clear_history(5);
  nets.drive(5, pin, Drive::Release);
  // 0.5 ms at tau 1 ms: 3.3 e^-0.5 = 2.0 V; then tau 2 ms down to 1.6 V.
  const double rest_ms = 2 * std::log(3.3 * std::exp(-0.5) / 1.6);
  run_for(20 * kPicosPerMilli);
  ASSERT_EQ(nets.history(5).size(), 1u);
  // The test starts at time 0, so no start time is subtracted. The rest is 2 ln(2.0016 / 1.6) =
  // 0.448 ms, which puts the edge near 1948 us.
  EXPECT_NEAR(us(nets.history(5)[0].time), 1500 + rest_ms * 1000, 0.001);
  EXPECT_EQ(rc.r(), 20e3);
  rc.set_r(1e3);  // a test shines a light: R changes at once
  EXPECT_EQ(rc.r(), 1e3);
}

TEST_F(PulseParts, PotShapesCrossTheThresholdsInClosedForm) {
  nets.keep_history(22);
  attach("pot:net=P0.22,ramp=0..3.3/3.3s");  // 1 V per second
  // Drops the fall from the idle level to 0 V caused by the attach, so the only edge left is the
  // ramp's rise.
  nets.clear_history(22);
  run_for(4 * kPicosPerSecond);
  ASSERT_EQ(nets.history(22).size(), 1u);
  EXPECT_NEAR(us(nets.history(22)[0].time), 2'000'000, 0.001) << "rises at 2.0 V";
  EXPECT_DOUBLE_EQ(nets.voltage(22), 3.3) << "held at the end";

  parts.clear();
  // The sine starts at 1.65 V, between the thresholds, so the net keeps the level it had. Starting
  // low makes the first edge a rise, which the even and odd indexes below rely on.
  nets.set_idle_level(22, false);  // reads low at the start, inside the hysteresis
  nets.clear_history(22);
  const Picos t0 = sched.now();
  attach("pot:net=P0.22,sine=10,volts=1.65,amplitude=1");
  run_for(kPicosPerSecond);
  const auto& h = nets.history(22);
  ASSERT_EQ(h.size(), 20u) << "one rise and one fall per cycle";
  // Rises where sin = 0.35, falls where sin = -0.05 (after the crest).
  const double rise_us = std::asin(0.35) / (2 * M_PI) * 100'000;
  const double fall_us = (M_PI + std::asin(0.05)) / (2 * M_PI) * 100'000;
  // The voltage is 1.65 + sin, so 2.0 V needs sin = 0.35, at 5691 us, and 1.6 V needs sin = -0.05,
  // at 50796 us in a cycle of 100 ms. Entry 18 is the rise of the tenth cycle, nine cycles or 900
  // ms later.
  EXPECT_NEAR(us(h[0].time - t0), rise_us, 0.001);
  EXPECT_NEAR(us(h[1].time - t0), fall_us, 0.001);
  EXPECT_NEAR(us(h[18].time - t0), 900'000 + rise_us, 0.001);

  parts.clear();
  nets.clear_history(22);
  const Picos t1 = sched.now();
  // Table times count from the attach. The first slope is 2 V per second, so 2.0 V comes after
  // 0.75 s; the last falls 2.5 V in a second, so 1.6 V comes 0.9 / 2.5 = 0.36 s after the 2 s
  // point.
  attach("pot:net=P0.22,table=0s:0.5/1s:2.5/2s:2.5/3s:0");
  EXPECT_NEAR(nets.voltage(22), 0.5, 1e-9);
  run_for(4 * kPicosPerSecond);
  ASSERT_EQ(nets.history(22).size(), 2u);
  EXPECT_NEAR(us(nets.history(22)[0].time - t1), 750'000, 0.001);    // 2.0 V rising
  EXPECT_NEAR(us(nets.history(22)[1].time - t1), 2'360'000, 0.001);  // 1.6 V falling
}

TEST_F(PulseParts, WaveDrivesItsPulsesOnExactTimes) {
  nets.keep_history(6);
  auto& w = attach<sim::Wave>("wave:net=P0.6,hz=1000,duty=0.25,start=1ms,count=3");
  run_for(10 * kPicosPerMilli);
  const auto& h = nets.history(6);
  ASSERT_EQ(h.size(), 7u) << "low at the start, then three pulses";
  for (int k = 0; k < 3; ++k) {
    // Entry 0 is the drop to low at the attach, so pulse k has its rise at 1 + 2k and its fall at
    // 2 + 2k. A duty of 0.25 in a 1 ms period gives a width of 250 us.
    EXPECT_EQ(h[1 + 2 * k].time, (1000 + 1000 * k) * kPicosPerMicro);
    EXPECT_TRUE(h[1 + 2 * k].level);
    EXPECT_EQ(h[2 + 2 * k].time, (1250 + 1000 * k) * kPicosPerMicro);
  }
  EXPECT_EQ(w.pulses(), 3u);

  parts.clear();
  nets.clear_history(6);
  const Picos t0 = sched.now();
  // idle=high inverts the wave: the pulse is the low part. With no start given, it begins at the
  // attach.
  attach("wave:net=P0.6,period=3s,width=1.5s,idle=high");
  run_for(4 * kPicosPerSecond);
  ASSERT_GE(nets.history(6).size(), 3u);
  EXPECT_EQ(nets.history(6)[0].time, t0);  // a low pulse at once
  EXPECT_EQ(nets.history(6)[1].time, t0 + 1500 * kPicosPerMilli);
  EXPECT_EQ(nets.history(6)[2].time, t0 + 3 * kPicosPerSecond);
}

TEST_F(PulseParts, ServoTakesTheAngleOfEachPulseAndReportsStrayOnes) {
  auto& s = attach<sim::Servo>("servo:net=P0.9,name=pan");
  // Gives the first pulse a real rising edge; otherwise the net could already be high from its
  // idle level.
  nets.drive(9, pin, Drive::Low);
  struct Case {
    // The angle is (width - 1000 us) x 0.18 degrees, so 1250 us gives 45. Widths of 600 and 2400
    // us are still accepted but are clamped to 0 and 180.
    double width_us, angle;
  } const cases[] = {{1500, 90}, {1000, 0}, {2000, 180}, {1250, 45}, {600, 0}, {2400, 180}};
  for (const Case& c : cases) {
    pulse(9, static_cast<Picos>(c.width_us * kPicosPerMicro));
    run_for(20 * kPicosPerMilli);
    EXPECT_NEAR(s.angle(), c.angle, 1e-9) << c.width_us;
  }
  EXPECT_EQ(count(sim::Log::Kind::Info, "servo pan: 45 degrees"), 1);
  // 300 and 200 us are too short and 3000 us is too long, which makes two kinds. Violations are
  // collected and logged only by `report_violations`, one line per kind with the worst value.
  for (const double width_us : {300.0, 3000.0, 200.0}) {
    pulse(9, static_cast<Picos>(width_us * kPicosPerMicro));
    run_for(20 * kPicosPerMilli);
  }
  EXPECT_NEAR(s.angle(), 180, 1e-9) << "stray pulses move nothing";
  EXPECT_EQ(s.out_of_range(), 3u);
  EXPECT_EQ(count(sim::Log::Kind::Protocol, "out of range"), 0) << "told at the end";
  s.report_violations();
  EXPECT_EQ(count(sim::Log::Kind::Protocol, "out of range"), 2) << "once per kind";
  EXPECT_EQ(count(sim::Log::Kind::Protocol,
                  "servo pan: a pulse of 200.0 us is out of range "
                  "(0.5 to 2.5 ms); ignored (worst of 2, the first at "),
            1)
      << "the worst of the short ones";
  EXPECT_EQ(count(sim::Log::Kind::Protocol, "3000.0 us"), 1);
}

TEST_F(PulseParts, RangerEchoesFiftyEightMicrosecondsPerCentimetre) {
  nets.keep_history(13);
  auto& r = attach<sim::Ranger>("ranger:trig=P0.12,echo=P0.13,cm=50");
  nets.drive(12, pin, Drive::Low);
  struct Case {
    // An echo lasts 58 us per centimetre: 50 cm gives 2900 us. 1 cm and 500 cm are out of the
    // sensor's reach and give the fixed 38 ms instead, which the 60 ms run still covers.
    double cm, echo_us;
  } const cases[] = {{50, 2900}, {2, 116}, {400, 23200}, {1, 38000}, {500, 38000}};
  for (const Case& c : cases) {
    r.set_distance_cm(c.cm);
    nets.clear_history(13);
    pulse(12, 10 * kPicosPerMicro);
    const Picos fell = sched.now();
    run_for(60 * kPicosPerMilli);
    const auto& h = nets.history(13);
    ASSERT_EQ(h.size(), 2u) << c.cm;
    EXPECT_EQ(h[0].time - fell, 200 * kPicosPerMicro) << c.cm;
    EXPECT_NEAR(us(h[1].time - h[0].time), c.echo_us, 1e-6) << c.cm;
  }
  pulse(12, 5 * kPicosPerMicro);
  run_for(60 * kPicosPerMilli);
  EXPECT_EQ(r.measurements(), 5u) << "a 5 us trigger is too short";
  pulse(12, 3 * kPicosPerMicro);
  run_for(60 * kPicosPerMilli);
  r.report_violations();
  EXPECT_EQ(count(sim::Log::Kind::Protocol, "shorter than 10 us"), 1);
  EXPECT_EQ(count(sim::Log::Kind::Protocol,
                  "a trigger pulse of 3.00 us is shorter than 10 us; "
                  "ignored (worst of 2, the first at "),
            1);
}

TEST_F(PulseParts, OnePinRangerHoldsTheLineThenEchoesOnIt) {
  attach("pulldown:P0.12");
  nets.keep_history(12);
  attach("ranger:pin=P0.12,cm=10");
  // With one pin a 5 us trigger is enough, though the two-pin form above rejects it.
  pulse(12, 5 * kPicosPerMicro);
  const Picos fell = sched.now();
  nets.drive(12, pin, Drive::Release);  // the board listens now
  run_for(10 * kPicosPerMilli);
  const auto& h = nets.history(12);
  // The first two entries are the trigger's own edges and the last two the echo. The pull-down
  // keeps the released line low, so no false edge comes between, and 10 cm gives 580 us.
  ASSERT_EQ(h.size(), 4u);
  EXPECT_EQ(h[2].time - fell, 750 * kPicosPerMicro);
  EXPECT_EQ(h[3].time - h[2].time, 580 * kPicosPerMicro);
  EXPECT_EQ(count(sim::Log::Kind::Contention), 0);
}

// The samples of a file the speaker wrote, after checking its header.
std::vector<std::int16_t> read_wav(const std::string& path) {
  // The checks use EXPECT because gtest's ASSERT needs a function returning void. After a failure
  // the samples are still returned, so callers check the size before they index.
  const testsupport::Wav w = testsupport::read_wav(path);
  EXPECT_TRUE(w.ok) << path;
  EXPECT_EQ(w.format, 1) << "PCM";
  EXPECT_EQ(w.channels, 1);
  EXPECT_EQ(w.bits, 16);
  EXPECT_EQ(w.rate, 44'100u);
  return w.samples;
}

TEST_F(PulseParts, SpeakerRendersTheMeanLevelOfEachSample) {
  const std::string path = testsupport::temp_path("speaker_test.wav").string();
  nets.drive(4, pin, Drive::Low);
  auto& sp = attach<sim::Speaker>("speaker:net=P0.4,file=" + path);
  attach("wave:net=P0.8,hz=1000000,duty=0.25");  // far above the sample rate
  run_for(10 * kPicosPerMilli);
  nets.drive(4, pin, Drive::High);  // 10 ms low, 10 ms high
  run_for(10 * kPicosPerMilli);
  // The part is still alive, so the file has to be brought up to date before it is read.
  sp.flush();
  auto s = read_wav(path);
  ASSERT_EQ(s.size(), 882u) << "20 ms at 44.1 kHz";
  EXPECT_EQ(s[10], -26214);
  EXPECT_EQ(s[800], 26214);
  // The edge at 10 ms is exactly the start of sample 441 (441 x 10^12 /
  // 44100 ps): 440 is wholly low, 441 wholly high.
  EXPECT_EQ(s[441], 26214);
  EXPECT_EQ(s[440], -26214);

  parts.clear();
  const std::string pwm_path = testsupport::temp_path("speaker_pwm_test.wav").string();
  // At 25% duty the mean is 0.25 x 26214 - 0.75 x 26214 = -13107. A sample covers about 22.7
  // cycles of 1 us, and the broken cycle shifts its mean by up to about 400, hence the tolerance.
  attach("wave:net=P0.4,hz=1000000,duty=0.25");
  attach("speaker:net=P0.4,file=" + pwm_path);
  run_for(5 * kPicosPerMilli);
  parts.clear();  // the file is finished when the part goes
  s = read_wav(pwm_path);
  // 5 ms at 44.1 kHz is 220.5 samples; the unfinished half is not written.
  ASSERT_EQ(s.size(), 220u);
  for (std::size_t i = 1; i < s.size(); ++i) ASSERT_NEAR(s[i], -13107, 700) << i;
  std::filesystem::remove(path);
  std::filesystem::remove(pwm_path);
}

TEST_F(PulseParts, LedShowsAFastPwmAsBrightness) {
  auto& led = attach<sim::Led>("led:net=P0.9,name=D1");
  attach("wave:net=P0.9,hz=1000,duty=0.3,count=100");
  run_for(200 * kPicosPerMilli);
  EXPECT_EQ(led.brightness(), 30);
  EXPECT_EQ(count(sim::Log::Kind::Info, "led D1: 30% brightness"), 1);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().text, "led D1: off") << "steady once the wave stops";
  // The hundredth pulse starts at 99 ms and falls at 99.3 ms. The LED is called steady 20 ms after
  // that last edge, at 119.3 ms.
  EXPECT_EQ(messages.back().time, 120 * kPicosPerMilli - 700 * kPicosPerMicro);
  EXPECT_LE(count(sim::Log::Kind::Info, "led D1"), 5) << "no line per edge";
}

TEST_F(PulseParts, BadOptionsNameTheKey) {
  // Some rows are refused for a combination of values: a sine of 3 V with amplitude 1 would peak
  // at 4 V, a width of 2 ms exceeds its period of 1 ms, and two resistance steps may not share a
  // time.
  const std::pair<const char*, const char*> cases[] = {
      {"rc:net=P0.4,c=100n", "'r' is required"},
      {"rc:net=P0.4,r=10q,c=1u", "r=10q must be a value"},
      {"rc:net=P0.4,r=1k,c=1u,to=up", "to=up must be gnd or vcc"},
      {"rc:net=P0.4,r=1k,c=1u,r_at=1s:2k/1s:3k", "no later than the step before"},
      {"pot:net=P0.22,ramp=0..4/1s", "not a voltage from 0 to 3.3"},
      {"pot:net=P0.22,sine=5,volts=3,amplitude=1", "within 0 to 3.3"},
      {"pot:net=P0.22,table=1s:1/0.5s:2", "the times must rise"},
      {"wave:net=P0.6,hz=10,duty=1.5", "duty=1.5 must be from 0 to 1"},
      {"wave:net=P0.6,period=1ms,width=2ms", "must fit in a period"},
      {"wave:net=P0.6,period=1ms,count=-1", "count=-1 must be from 0 to"},
      {"ranger:trig=P0.1,echo=P0.1", "use pin="},
      {"ranger:pin=P0.1,cm=-3", "cm=-3 must be from 0 to 10000"},
      {"speaker:net=P0.4,file=/nonexistent/dir/x.wav", "cannot be created"},
      {"servo:net=P0.9,range=3", "unknown option 'range'"},
  };
  for (auto [spec, complaint] : cases) {
    try {
      attach(spec);
      ADD_FAILURE() << spec << " was accepted";
    } catch (const sim::OptionError& e) {
      EXPECT_NE(std::string(e.what()).find(complaint), std::string::npos)
          << spec << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace modeltest
