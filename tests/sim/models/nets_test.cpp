// Nets: names, resolution of drivers, pull and idle level; contention;
// voltages through the input thresholds, closed-form crossings of a changing
// source; edges, listeners and history.
#include "core/nets.hpp"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "model_fixture.hpp"

namespace modeltest {
namespace {

using sim::Drive;
using sim::Nets;
using sim::NetId;
using sim::Pull;

// Exercises the net layer by itself, with two drivers standing for the chip and a part. Drivers
// outrank a pull, a pull outranks the idle level, and a voltage source is read through the input
// thresholds when no digital driver is active. A change of the resulting level is an edge, passed
// to listeners and, where asked for, to the history. Analog crossings are scheduled as events, so
// the tests move the clock to reach them. The driver names matter, because contention messages
// quote them.
class NetsTest : public ModelTest {
 protected:
  Nets::DriverId a = nets.add_driver("chip");
  Nets::DriverId b = nets.add_driver("compass");
};

TEST_F(NetsTest, ResolutionOfDriversPullAndIdleLevel) {
  struct Case {
    Drive a, b;
    Pull pull;
    bool idle, level;
  };
  // The first two rows have neither driver nor pull, so the idle level decides; in the next two
  // the pull overrides an opposite idle level.
  const Case cases[] = {
      {Drive::Release, Drive::Release, Pull::None, true, true},
      {Drive::Release, Drive::Release, Pull::None, false, false},
      {Drive::Release, Drive::Release, Pull::Up, false, true},
      {Drive::Release, Drive::Release, Pull::Down, true, false},
      {Drive::Low, Drive::Release, Pull::Up, true, false},
      {Drive::High, Drive::Release, Pull::Down, false, true},
      {Drive::High, Drive::High, Pull::None, false, true},
      {Drive::Low, Drive::High, Pull::Up, true, false},  // a fight reads low
      {Drive::OpenDrainLow, Drive::Release, Pull::Up, true, false},
      {Drive::OpenDrainLow, Drive::OpenDrainLow, Pull::Up, true, false},
  };
  for (const auto& c : cases) {
    nets.set_idle_level(5, c.idle);
    nets.set_pull(5, c.pull);
    nets.drive(5, a, c.a);
    nets.drive(5, b, c.b);
    EXPECT_EQ(nets.level(5), c.level) << int(c.a) << int(c.b) << int(c.pull) << c.idle;
    EXPECT_EQ(nets.driven(5), c.a != Drive::Release || c.b != Drive::Release);
    // Both drivers let go so that the next case starts without leftovers that could clash with its
    // own drives.
    nets.drive(5, a, Drive::Release);
    nets.drive(5, b, Drive::Release);
  }
}

TEST_F(NetsTest, ContentionIsReportedWithTimePinAndWho) {
  sched.advance_to(7 * kPicosPerMicro);
  nets.drive(13, a, Drive::High);
  nets.drive(13, b, Drive::Low);
  ASSERT_EQ(count(sim::Log::Kind::Contention), 1);
  const auto& m = messages.back();
  EXPECT_EQ(m.time, 7 * kPicosPerMicro);
  EXPECT_EQ(m.text, "P0.13: chip drives high, compass drives low");
  EXPECT_FALSE(nets.level(13));
  // Ending the fight logs nothing: the count stays at 1 and the remaining driver takes the net
  // high.
  nets.drive(13, b, Drive::Release);
  EXPECT_TRUE(nets.level(13));
  EXPECT_EQ(count(sim::Log::Kind::Contention), 1);
}

TEST_F(NetsTest, OpenDrainLowAgainstAPullUpIsNoFightButAgainstAHighIs) {
  nets.set_pull(2, Pull::Up);
  nets.drive(2, a, Drive::OpenDrainLow);
  nets.drive(2, b, Drive::OpenDrainLow);
  // The second open-drain low still holds the net once the first lets go.
  nets.drive(2, a, Drive::Release);
  EXPECT_FALSE(nets.level(2));
  EXPECT_EQ(count(sim::Log::Kind::Contention), 0);
  EXPECT_TRUE(nets.push_pull_drivers(2).empty());
  nets.drive(2, a, Drive::High);  // a push-pull high shorted by the open-drain low
  ASSERT_EQ(count(sim::Log::Kind::Contention), 1);
  EXPECT_EQ(messages.back().text, "P0.2: chip drives high, compass drives low (open drain)");
  EXPECT_EQ(nets.push_pull_drivers(2), std::vector<Nets::DriverId>{a});
}

TEST_F(NetsTest, VoltageReadsThroughTheThresholdsWithHysteresis) {
  // Rising input switches at 2.0 V, falling at 1.6 V; in between it keeps
  // its level.
  const Nets::DriverId pot = nets.add_driver("pot");
  const NetId n = nets.net("wiper");
  struct Step {
    double volts;
    bool level;
  };
  // The order matters, since a voltage between the thresholds keeps the level of the step before:
  // 1.7 V reads high after 2.0 V, while 1.9 V after 0.5 V and 1.99 V after 1.6 V read low. The
  // limits themselves already switch.
  const Step steps[] = {{0.5, false}, {1.9, false},  {2.0, true}, {1.7, true},
                        {1.6, false}, {1.99, false}, {3.3, true}, {0.0, false}};
  for (const auto& st : steps) {
    nets.set_voltage(n, pot, st.volts);
    EXPECT_EQ(nets.level(n), st.level) << st.volts << " V";
    EXPECT_DOUBLE_EQ(nets.voltage(n), st.volts);
  }
  EXPECT_TRUE(nets.analog(n));
  nets.drive(n, a, Drive::High);
  EXPECT_DOUBLE_EQ(nets.voltage(n), 3.3) << "a digital driver outranks the source";
  nets.drive(n, a, Drive::Release);
  nets.set_source(n, pot, nullptr);
  nets.set_pull(n, Pull::Down);
  EXPECT_DOUBLE_EQ(nets.voltage(n), 0.0);
}

TEST_F(NetsTest, ChangingVoltageCrossesAtTheClosedFormInstant) {
  // An RC discharge from 3.3 V, tau = 100 us: high until it falls to 1.6 V at
  // tau ln(3.3 / 1.6); charged again from 0 V towards 3.3 V it reads high
  // from 2.0 V on, at tau ln(3.3 / 1.3). One event per crossing, not steps.
  const Nets::DriverId rc = nets.add_driver("rc");
  const Picos tau = 100 * kPicosPerMicro;
  nets.keep_history(9);
  sched.advance_to(1000);
  nets.set_source(9, rc, std::make_shared<sim::ExponentialVoltage>(3.3, 0.0, 1000, tau));
  // tau is 1e8 ps, so the fall comes about 72.4 us after the start at 1000 ps. Rounding up gives
  // the first whole picosecond at or below 1.6 V; one earlier the net still reads high.
  const Picos fall = 1000 + static_cast<Picos>(std::ceil(1e8 * std::log(3.3 / 1.6)));
  EXPECT_EQ(sched.next_time(), fall);
  run_to(fall - 1);
  EXPECT_TRUE(nets.level(9));
  EXPECT_NEAR(nets.voltage(9), 1.6, 1e-6);
  run_to(fall);
  EXPECT_FALSE(nets.level(9));
  EXPECT_EQ(sched.next_time(), sim::kNever) << "it never rises again on its own";

  const Picos t0 = 2 * kPicosPerMilli;
  sched.advance_to(t0);
  nets.set_source(9, rc, std::make_shared<sim::ExponentialVoltage>(0.0, 3.3, t0, tau));
  run_for(kPicosPerMilli);
  // About 93.2 us after t0, well inside the 1 ms just run. Two history entries in all mean that
  // setting a source made no edge of its own either time.
  const Picos rise = t0 + static_cast<Picos>(std::ceil(1e8 * std::log(3.3 / 1.3)));
  ASSERT_EQ(nets.history(9).size(), 2u);
  EXPECT_EQ(nets.history(9)[0].time, fall);
  // One picosecond of slack covers rounding in the floating-point logarithm.
  EXPECT_NEAR(static_cast<double>(nets.history(9)[1].time), static_cast<double>(rise), 1.0);
}

TEST_F(NetsTest, EdgesReachListenersAndHistoryWithTheirTimes) {
  std::vector<std::pair<Picos, bool>> seen;
  const auto id = nets.on_edge(3, [&](unsigned pin, bool level) {
    EXPECT_EQ(pin, 3u);
    seen.emplace_back(sched.now(), level);
  });
  nets.keep_history(3);
  nets.drive(3, a, Drive::Low);
  sched.advance_to(100);
  nets.drive(3, a, Drive::Low);  // no change, no edge
  nets.drive(3, a, Drive::High);
  nets.drive(4, a, Drive::Low);  // another net
  // The first drive makes an edge at time 0 because the undriven net idles high here; the repeated
  // low at 100 makes none.
  const std::vector<std::pair<Picos, bool>> want = {{0, false}, {100, true}};
  EXPECT_EQ(seen, want);
  ASSERT_EQ(nets.history(3).size(), 2u);
  EXPECT_EQ(nets.history(3)[1].time, 100u);
  EXPECT_TRUE(nets.history(4).empty()) << "history only where asked for";
  nets.clear_history(3);
  EXPECT_TRUE(nets.history(3).empty());
  nets.remove_listener(id);
  nets.drive(3, a, Drive::Low);
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(NetsTest, ListenersMayChangeListenersAndDriveFromTheirCallback) {
  int first = 0, late = 0, echoes = 0;
  // Needs a value before on_edge() returns the real id; the lambda holds a reference and reads it
  // when the edge comes.
  Nets::ListenerId self = 0;
  self = nets.on_edge(6, [&](unsigned, bool) {
    ++first;
    // The listener removes itself while running and goes on using its captures, so the nets must
    // keep the callable alive until it returns.
    nets.remove_listener(self);
    // Fifty additions during the walk would break a loop holding iterators into a list that
    // reallocates.
    for (int i = 0; i < 50; ++i) nets.on_edge(6, [&](unsigned, bool) { ++late; });
    nets.drive(7, b, Drive::Low);  // a part answering on another net
  });
  // Counts falling edges; the one expected is caused from inside the callback for net 6.
  nets.on_edge(7, [&](unsigned, bool level) { echoes += !level; });
  nets.drive(6, a, Drive::Low);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(late, 0) << "added during an edge: called from the next one on";
  EXPECT_EQ(echoes, 1);
  nets.drive(6, a, Drive::High);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(late, 50);
}

TEST_F(NetsTest, PinNames) {
  // -1 stands for a refused name, which no pin number can equal. A lower-case p passes; a leading
  // zero, as in P0.013, does not.
  const std::pair<const char*, int> cases[] = {
      {"P0.0", 0},  {"P0.13", 13}, {"p0.31", 31}, {"P0.32", -1}, {"P0.013", -1},
      {"P1.3", -1}, {"P0.", -1},   {"P0.1x", -1}, {"13", -1},    {"", -1}};
  for (auto [text, pin] : cases) {
    const auto got = Nets::parse_pin(text);
    EXPECT_EQ(got ? int(*got) : -1, pin) << text;
  }
  EXPECT_EQ(Nets::pin_name(19), "P0.19");
}

TEST_F(NetsTest, BoardNetsAndOtherNames) {
  nets.add_alias("pin10", 13);
  EXPECT_EQ(nets.net("pin10"), 13u);
  EXPECT_EQ(nets.net("P0.13"), 13u);
  const NetId chain = nets.net("chain1");
  EXPECT_EQ(chain, Nets::kPins) << "the first board net follows the pins";
  EXPECT_EQ(nets.net("chain1"), chain);
  EXPECT_EQ(nets.name(chain), "chain1");
  EXPECT_EQ(nets.existing("chain1"), chain);
  EXPECT_THROW(nets.existing("chain2"), std::invalid_argument) << "only a part makes a net";
  nets.drive(chain, a, Drive::Low);  // drivers added before the net reach it too
  EXPECT_FALSE(nets.level(chain));
  // pin24 gets a complaint of its own: it has the form of a board pin number, but the alias added
  // above is pin10.
  const std::pair<const char*, const char*> bad[] = {
      {"P0.32", "not a port-0 pin"}, {"P1.3", "not a port-0 pin"}, {"pin24", "board's pin numbers"},
      {"a b", "not a net name"},     {"2x", "not a net name"},     {"", "not a net name"}};
  for (auto [name, complaint] : bad) {
    try {
      nets.net(name);
      ADD_FAILURE() << name << " was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(complaint), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace modeltest
