// The small generic parts: button, led, pot, pullup and pulldown, attached
// by name as the command line and board files attach them.
#include <memory>
#include <stdexcept>
#include <string>

#include "parts/button.hpp"
#include "parts/led.hpp"
#include "parts/part.hpp"
#include "parts/part_options.hpp"
#include "parts/pot.hpp"
#include "parts_fixture.hpp"

namespace modeltest {
namespace {

using sim::Drive;
using sim::Pull;

// These tests attach parts from text specs and check what each does to the nets: levels, history
// entries, log messages or thrown errors. `chip` is a second driver on the same nets, so a test
// can set a level, fight a part or let go and leave the net to the pulls. Simulated time moves
// only when a test advances it, so edge times are compared exactly. The table tests near the end
// feed bad specs and match the error text, and the last one also calls the time and span parsers
// directly.
class PartsTest : public PartsFixture {
 protected:
  sim::Nets::DriverId chip = nets.add_driver("chip");
};

TEST_F(PartsTest, ButtonPressesDuringItsSpansAgainstThePullUp) {
  attach("pullup:P0.14");
  // History starts after the pull-up is on, so its arrival adds no entry. The four entries
  // expected are two presses and two releases.
  nets.keep_history(14);
  auto& b = attach<sim::Button>("button:net=P0.14,press=10ms-20ms/1s-1.5s");
  run_to(2 * kPicosPerSecond);
  const auto& h = nets.history(14);
  ASSERT_EQ(h.size(), 4u);
  const Picos want[] = {10 * kPicosPerMilli, 20 * kPicosPerMilli, kPicosPerSecond,
                        1500 * kPicosPerMilli};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(h[i].time, want[i]);
    // Even entries are presses, which take the net low; odd ones are releases, where the pull-up
    // brings it back high.
    EXPECT_EQ(h[i].level, i % 2 == 1);
  }
  b.press();  // from a test
  EXPECT_FALSE(nets.level(14));
  EXPECT_EQ(count(sim::Log::Kind::Contention), 0) << "a button to ground against a pull-up";
  // The button is still held from `b.press()`, so this high meets a hard ground and counts as
  // contention, which the weak pull-up did not. The chip lets go before the button does, so the
  // last check sees the pull-up alone.
  nets.drive(14, chip, Drive::High);
  EXPECT_EQ(count(sim::Log::Kind::Contention), 1) << "an output high shorted by the button";
  nets.drive(14, chip, Drive::Release);
  b.release();
  EXPECT_TRUE(nets.level(14));
}

TEST_F(PartsTest, ButtonToTheSupplyAndASpanAlreadyBegun) {
  attach("pulldown:net=P0.5");
  // Span times are absolute simulation times, not counted from the attach. At 15 ms the span
  // 10ms-20ms is half over, so the button must press at once and still release at 20 ms.
  sched.advance_to(15 * kPicosPerMilli);
  attach("button:net=P0.5,level=high,press=10ms-20ms");
  EXPECT_TRUE(nets.level(5)) << "pressed at once for the rest of its span";
  run_to(20 * kPicosPerMilli);
  EXPECT_FALSE(nets.level(5));
}

TEST_F(PartsTest, LedLogsEachChangeWithItsTime) {
  auto& led = attach<sim::Led>("led:net=P0.9,name=D1");
  auto& low = attach<sim::Led>("led:net=P0.8,on=low");
  nets.drive(9, chip, Drive::Low);
  sched.advance_to(3 * kPicosPerMilli);
  nets.drive(9, chip, Drive::High);
  nets.drive(8, chip, Drive::Low);
  EXPECT_TRUE(led.lit());
  EXPECT_TRUE(low.lit());
  EXPECT_EQ(led.changes(), 2u);
  // The messages are read by index, so nothing else may be logged before them; attaching an LED
  // must itself log nothing. Two lines belong to D1, and the third shows that an LED without a
  // name is called by its net.
  ASSERT_EQ(count(sim::Log::Kind::Info, "led "), 3);
  EXPECT_EQ(messages[0].text, "led D1: off");
  EXPECT_EQ(messages[1].text, "led D1: on");
  EXPECT_EQ(messages[1].time, 3 * kPicosPerMilli);
  EXPECT_EQ(messages[2].text, "led P0.8: on");
}

TEST_F(PartsTest, PotSetsAVoltageThatReadsThroughTheThresholds) {
  auto& pot = attach<sim::Pot>("pot:net=P0.22,volts=1.65");
  EXPECT_DOUBLE_EQ(nets.voltage(22), 1.65);
  EXPECT_TRUE(nets.analog(22));
  // 1.65 V lies between the thresholds of 1.6 V and 2.0 V, where the level depends on what came
  // before, so only the voltage was checked there. 0.5 V and 2.5 V lie clearly outside and give a
  // definite level.
  pot.set_volts(0.5);
  EXPECT_FALSE(nets.level(22));
  pot.set_volts(2.5);
  EXPECT_TRUE(nets.level(22));
  parts.clear();
  EXPECT_DOUBLE_EQ(nets.voltage(22), 3.3) << "gone: the idle level again";
}

TEST_F(PartsTest, PullsComeAndGoWithTheirPart) {
  // With an idle level of low, a high reading can only come from the pull-up, and its removal
  // shows as a return to low.
  nets.set_idle_level(3, false);
  attach("pullup:net=P0.3");
  EXPECT_TRUE(nets.level(3));
  EXPECT_THROW(attach("pulldown:P0.3"), std::invalid_argument) << "both ways on one net";
  parts.clear();
  EXPECT_EQ(nets.pull(3), Pull::None);
  EXPECT_FALSE(nets.level(3));
}

TEST_F(PartsTest, BadOptionsNameTheKey) {
  // Each complaint is matched as a substring, so a row holds only the part that matters. Spans
  // must be in order and apart: a start inside the span before (1.5s against an end of 2s) is
  // refused, and so is one that merely touches it (20ms against 20ms), with its own wording.
  const std::pair<const char*, const char*> cases[] = {
      {"button", "'net' is required"},
      {"button:net=P0.1,press=20ms-10ms", "press=20ms-10ms: span '20ms-10ms': it ends before"},
      {"button:net=P0.1,press=1s-2s/1.5s-3s", "starts before the span before it ends"},
      {"hold:net=P0.7,at=10ms-20ms/5ms-8ms", "starts before the span before it ends"},
      {"hold:net=P0.7,at=10ms-20ms/20ms-30ms", "starts as the span before it ends"},
      {"button:net=P0.1,press=10x-20ms", "'10x' is not a time (such as 2.5, 1s, 500ms, 20us)"},
      {"button:net=P0.1,level=up", "level=up must be low or high"},
      {"led:net=P0.1,on=1", "on=1 must be low or high"},
      {"pot:net=P0.22", "'volts' is required"},
      {"pot:net=P0.22,volts=4", "volts=4 must be from 0 to 3.3"},
      {"pullup:P0.99", "'P0.99' is not a port-0 pin"},
      {"pullup:net=P0.2,ohms=10k", "unknown option 'ohms'"},
      {"ds18b20:pin=P0.5,hold=14us", "hold= must be from 15us to 60us"},
      {"ds18b20:pin=P0.5,hold=61us", "hold= must be from 15us to 60us"},
  };
  for (auto [spec, complaint] : cases) {
    try {
      // A spec that is wrongly accepted stays in `parts` and can disturb later rows on the same
      // net, so read the first failure first.
      attach(spec);
      ADD_FAILURE() << spec << " was accepted";
    } catch (const sim::OptionError& e) {
      EXPECT_NE(std::string(e.what()).find(complaint), std::string::npos)
          << spec << ": " << e.what();
      EXPECT_FALSE(e.key().empty()) << spec;
    }
  }
}

// Numbers and times are read by one syntax wherever they are given, and a
// refusal shows the limits as a person writes them.
TEST_F(PartsTest, NumbersHaveOneSyntaxAndMessagesShowThemAsWritten) {
  // The wording tells two refusals apart. Text that breaks the syntax gets "must be a number
  // from", even when its value would fit, as with +1; well-formed text outside the limits, such as
  // 5, gets "must be from".
  const std::pair<const char*, const char*> refused[] = {
      {"pot:net=P0.22,volts=5", "pot: volts=5 must be from 0 to 3.3"},
      {"pot:net=P0.22,volts= 1", "pot: volts= 1 must be a number from 0 to 3.3"},
      {"pot:net=P0.22,volts=+1", "pot: volts=+1 must be a number from 0 to 3.3"},
      {"pot:net=P0.22,volts=1e0", "pot: volts=1e0 must be a number from 0 to 3.3"},
      {"pot:net=P0.22,volts=nan", "pot: volts=nan must be a number from 0 to 3.3"},
      {"eeprom24:sda=P0.6,scl=P0.7,addr=0xA0", "eeprom24: addr=0xA0 must be from 0x50 to 0x57"},
      {"eeprom24:sda=P0.6,scl=P0.7,addr=+0x50",
       "eeprom24: addr=+0x50 must be an integer from 0x50 to 0x57"},
      {"ds18b20:pin=P0.5,serial=0x1000000000000",
       "ds18b20: serial=0x1000000000000 must be from 0x0 to 0xFFFFFFFFFFFF"},
      {"wave:net=P0.6,hz=10,count= 3", "wave: count= 3 must be an integer from 0 to "},
      {"wave:net=P0.6,hz=10,count=3 ", "wave: count=3  must be an integer from 0 to "},
      {"rc:net=P0.4,r=2G,c=1u", "rc: r=2G must be a value from 1 to 1G ohm"},
      {"rc:net=P0.4,r=1k,c=2", "rc: c=2 must be a value from 1p to 1 F"},
      {"rc:net=P0.4,r=+1k,c=1u", "rc: r=+1k must be a value from 1 to 1G ohm"},
      {"button:net=P0.1,press= 1s-2s", "' 1s' is not a time (such as 2.5, 1s, 500ms, 20us)"},
      {"button:net=P0.1,press=+1s-2s", "'+1s' is not a time"},
  };
  for (auto [spec, complaint] : refused) {
    try {
      attach(spec);
      ADD_FAILURE() << spec << " was accepted";
    } catch (const sim::OptionError& e) {
      EXPECT_NE(std::string(e.what()).find(complaint), std::string::npos)
          << spec << ": " << e.what();
    }
  }
  namespace po = sim::part_options;
  // A time without a unit is in seconds, so "2.5" is 2500 ms. The last row is one picosecond, the
  // smallest step of `Picos`, and must not be rounded to 0.
  const std::pair<const char*, Picos> times[] = {{"2.5", 2500 * kPicosPerMilli},
                                                 {"1s", kPicosPerSecond},
                                                 {"500ms", 500 * kPicosPerMilli},
                                                 {"20us", 20 * kPicosPerMicro},
                                                 {"0.000000000001", 1}};
  for (auto [text, picos] : times) EXPECT_EQ(po::parse_time(text), picos) << text;
  // A slash separates spans and a dash separates start from end. Each time carries its own unit,
  // so 2s-2500ms is a span of half a second.
  const auto spans = po::spans("button", {{"press", "1-1.5/2s-2500ms"}}, "press");
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].start, kPicosPerSecond);
  EXPECT_EQ(spans[1].end, 2500 * kPicosPerMilli);
}

}  // namespace
}  // namespace modeltest
