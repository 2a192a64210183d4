// Parts' state by key (Part::set / Part::get), as scenarios and the harness
// reach it: each setter changes what the part does on its wires, and every
// misuse is refused with a message naming the part, the key and the rule.
#include <gtest/gtest.h>

#include "parts/compass.hpp"
#include "parts/pot.hpp"
#include "parts/ranger.hpp"
#include "parts/rc.hpp"
#include "parts/wave.hpp"
#include "parts_fixture.hpp"

namespace modeltest {
namespace {

using sim::PartValue;

class PartKeys : public PartsFixture {
 protected:
  sim::NetId n(const char* name) { return nets.existing(name); }
};

TEST_F(PartKeys, ButtonPressedDrivesItsNet) {
  nets.set_pull(n("P0.5"), sim::Pull::Up);
  sim::Part& b = attach("button:net=P0.5,name=start");
  EXPECT_EQ(b.name(), "start");
  b.set("pressed", true);
  EXPECT_FALSE(nets.level(n("P0.5")));
  EXPECT_EQ(b.get("pressed"), PartValue{true});
  b.set("pressed", false);
  EXPECT_TRUE(nets.level(n("P0.5")));
}

TEST_F(PartKeys, PotVoltsReachTheNet) {
  sim::Part& p = attach("pot:net=P0.22,volts=1.0");
  p.set("volts", 2.5);
  EXPECT_DOUBLE_EQ(nets.voltage(n("P0.22")), 2.5);
  EXPECT_EQ(p.get("volts"), PartValue{2.5});
}

TEST_F(PartKeys, WaveFrequencyKeepsTheDutyFromTheNextPulse) {
  sim::Part& w = attach("wave:net=P0.6,period=1ms,width=250us");
  nets.keep_history(n("P0.6"));
  w.set("hz", 500.0);  // during the first pulse (0 to 250 us): it ends as it began
  run_to(5 * sim::kPicosPerMilli);
  const auto& h = nets.history(n("P0.6"));
  ASSERT_EQ(h.size(), 5u);
  const sim::Picos us = sim::kPicosPerMicro;
  EXPECT_EQ(h[0].time, 250 * us);   // the old pulse's end
  EXPECT_EQ(h[1].time, 2000 * us);  // the next one a new period later
  EXPECT_EQ(h[2].time, 2500 * us);  // a quarter of it wide
  EXPECT_EQ(h[3].time, 4000 * us);
  EXPECT_EQ(w.get("hz"), PartValue{500.0});
}

TEST_F(PartKeys, RangerRcAndCompassTakeTheirSettings) {
  auto& ranger = attach<sim::Ranger>("ranger:trig=P0.2,echo=P0.3,cm=100");
  ranger.set("cm", 42.0);
  EXPECT_EQ(ranger.echo_width(), 42 * sim::Ranger::kPerCm);
  auto& rc = attach<sim::Rc>("rc:net=P0.29,r=2k,c=100n");
  rc.set("r", 47000.0);
  EXPECT_DOUBLE_EQ(rc.r(), 47000.0);
  auto& compass = attach<sim::Compass>("compass:cal=P0.13,status=P0.19");
  compass.set("fail", true);
  EXPECT_EQ(compass.get("fail"), PartValue{true});
  EXPECT_EQ(compass.get("calibrated"), PartValue{false});
}

TEST_F(PartKeys, LedBrightnessIsAPwmsLitShareAndItsLevelOnceItStops) {
  sim::Part& led = attach("led:net=P0.9,name=dim");
  attach("wave:net=P0.9,period=1ms,width=250us,count=100");
  run_to(50 * sim::kPicosPerMilli);
  EXPECT_EQ(led.get("brightness"), PartValue{25.0});
  run_to(150 * sim::kPicosPerMilli);  // the last pulse ended at 99.25 ms: off since
  EXPECT_EQ(led.get("brightness"), PartValue{0.0});
  EXPECT_EQ(led.get("lit"), PartValue{false});
}

TEST_F(PartKeys, MisuseIsRefusedWithWhatTheKeyTakes) {
  attach("pot:net=P0.22,volts=1.0,name=light");
  attach("servo:net=P0.9,name=pan");
  attach("ds18b20:pin=P0.5");
  struct Case {
    std::size_t part;
    const char* key;
    PartValue value;
    bool set;
    const char* message;
  };
  const Case cases[] = {
      {0, "volt", 1.0, true, "pot 'light': volt: unknown key (keys: volts)"},
      {0, "volts", std::string("high"), true, "pot 'light': volts: must be a number, not \"high\""},
      {0, "volts", 3.6, true, "pot 'light': volts: must be from 0 to 3.3 volts"},
      {1, "angle", 90.0, true, "servo 'pan': angle: can be read, not set"},
      {1, "angle", 0.0, false, "servo 'pan': angle: no pulse has set an angle yet"},
      {2, "temp", 130.0, true, "ds18b20 'ds18b20': temp: must be from -55 to 125 C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      if (c.set)
        parts[c.part]->set(c.key, c.value);
      else
        parts[c.part]->get(c.key);
      ADD_FAILURE() << "accepted";
    } catch (const sim::PartKeyError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST_F(PartKeys, ANameIsAPlainWordAndReachesPartsThatLogWithIt) {
  EXPECT_THROW(attach("pot:net=P0.22,volts=1,name=my pot"), sim::OptionError);
  EXPECT_EQ(attach("led:net=P0.9,name=red").name(), "red");
  EXPECT_EQ(attach("led:net=P0.10").name(), "led") << "unnamed: its kind";
}

}  // namespace
}  // namespace modeltest
