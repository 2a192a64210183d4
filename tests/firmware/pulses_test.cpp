// Pulse timing on the wire: RCTIME, PULSIN, PULSOUT and COUNT against levels
// a test driver puts on a board pin at exact simulated times, and against
// the parts a robot builder wires there (an RC network, a signal generator).
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware_fixture.hpp"
#include "parts/rc.hpp"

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

TEST_F(Pulses, RctimeAgainstAnRcNetworkIsRcLnV0OverVth) {
  // 10 k and 100 nF: tau = 1 ms. Charged to 3.3 V, the pin reads low below
  // 1.6 V; discharged, with R to the supply, it reads high from 2.0 V.
  struct Case {
    std::uint32_t pin;
    const char* to;
    bool charge_high;
    int state;
    double vth_from_rail;  // volts between the threshold and the rail R pulls to
  } const cases[] = {{5, "gnd", true, 1, 1.6}, {7, "vcc", false, 0, 3.3 - 2.0}};
  for (const Case& c : cases) {
    const std::string pin = "pin" + std::to_string(c.pin);
    const std::uint32_t mask = 1u << m.nets().existing(pin);
    auto& rc = dynamic_cast<sim::Rc&>(m.attach("rc:net=" + pin + ",r=10k,c=100n,to=" + c.to));
    const double want = 1000 * std::log(3.3 / c.vth_from_rail);
    for (const double r_factor : {1.0, 4.7}) {  // 4.7: less light on a photoresistor
      rc.set_r(10e3 * r_factor);
      // The program charges the capacitor through the pin for a millisecond.
      m.write32(c.charge_high ? 0xE0028004 : 0xE002800C, mask);
      m.write32(0xE0028008, m.read32(0xE0028008) | mask);
      m.run_for(kPicosPerMilli);
      // On the wire: the pin's reading changes R C ln(V0/Vth) after RCTIME
      // lets go of it (its IODIR write). The count: whole microseconds of
      // T0TC from a reading just after the release to one just after the
      // change, so within a count and a poll round of the wire's figure.
      const sim::NetId net = m.nets().existing(pin);
      m.nets().keep_history(net);
      m.nets().clear_history(net);
      m.trace_registers(true);
      m.clear_register_trace();
      const Timed t = timed_call("RCTIME", {c.pin, static_cast<std::uint32_t>(c.state)});
      m.trace_registers(false);
      Picos released = 0;
      for (const auto& a : m.register_trace())
        if (a.write && a.addr == 0xE0028008 && !(a.value & mask)) released = a.time;
      ASSERT_NE(released, 0u);
      ASSERT_FALSE(m.nets().history(net).empty());
      const double crossed_us = micros(m.nets().history(net).back().time - released);
      SCOPED_TRACE("R " + std::to_string(r_factor * 10) + " k to " + c.to);
      EXPECT_NEAR(crossed_us, r_factor * want, 0.01);
      EXPECT_NEAR(t.result, crossed_us, 1.5);
      m.nets().keep_history(net, false);
    }
  }
}

TEST_F(Pulses, PulsinAndCountOfASignalGenerator) {
  // 300 us pulses every millisecond, the first under way at the call.
  m.attach("wave:net=pin6,period=1ms,width=300us");
  m.run_for(100 * kPicosPerMicro);
  EXPECT_NEAR(timed_call("PULSIN", {kPin, 1}).result, 300, 1);
  EXPECT_NEAR(timed_call("PULSIN", {kPin, 0}).result, 700, 1);
  EXPECT_EQ(timed_call("COUNT", {kPin, 100}).result, 100);
}

TEST_F(Pulses, CountOfAThousandHertzWaveAndOfASingleEdge) {
  struct Case {
    std::uint32_t pin;
    std::string wave;
    int duration;
    std::int32_t want;
  } const cases[] = {
      {5, "hz=1000", 100, 100},
      {7, "period=1s,width=500ms,start=5ms,count=1", 10, 1},  // one rising edge in 10 ms
      {12, "hz=1000", 0, 0},
  };
  for (const Case& c : cases) {
    m.attach("wave:net=pin" + std::to_string(c.pin) + "," + c.wave);
    EXPECT_EQ(timed_call("COUNT", {c.pin, static_cast<std::uint32_t>(c.duration)}).result, c.want)
        << c.wave;
  }
}

TEST_F(Pulses, PulsinOfASignalGeneratorsOneAndAHalfSecondPulse) {
  m.attach("wave:net=pin6,period=3s,width=1.5s,start=100ms,count=1");
  const Timed t = timed_call("PULSIN", {kPin, 1});
  EXPECT_EQ(t.result, 0);
  EXPECT_NEAR(t.took_us, 1'100'000, 10) << "a second after the pulse began";
}

// A servo given stray widths by PULSOUT says so once per kind when it
// reports its tally, with the worst width and how many; at --verbose each
// one is logged as it comes.
TEST_F(Pulses, AServoTalliesStrayPulsesAndReportsTheWorstOfEachKind) {
  std::vector<std::string> info, protocol;
  collect_log(info, protocol);
  sim::Part& servo = m.attach("servo:net=P0.4,name=arm");
  call("LOW", {kPin});
  for (const std::uint32_t us : {1500u, 300u, 200u, 400u, 3000u}) {
    call("PULSOUT", {kPin, us});
    m.run_for(20 * kPicosPerMilli);
  }
  EXPECT_TRUE(protocol.empty()) << protocol.front();
  unsigned logged = 0;
  for (const auto& line : info) logged += line.find("is out of range") != std::string::npos;
  EXPECT_EQ(logged, 4u) << "each as it comes, at --verbose";
  servo.report_violations();
  ASSERT_EQ(protocol.size(), 2u);
  const auto width_in = [](const std::string& line) {
    const std::string lead = "servo arm: a pulse of ";
    EXPECT_EQ(line.rfind(lead, 0), 0u) << line;
    return std::stod(line.substr(lead.size()));
  };
  EXPECT_NEAR(width_in(protocol[0]), 200, 1) << protocol[0];
  EXPECT_NE(protocol[0].find("; ignored (worst of 3, the first at "), std::string::npos)
      << protocol[0];
  EXPECT_NEAR(width_in(protocol[1]), 3000, 1) << protocol[1];
  EXPECT_NE(protocol[1].find("; ignored (once, at "), std::string::npos) << protocol[1];
}

}  // namespace
}  // namespace fwtest
