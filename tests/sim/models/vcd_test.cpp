// The VCD writer: header, names, initial values, edges as they happen,
// rounding to the timescale, the end time, and its errors.
#include "io/vcd.hpp"

#include <sstream>
#include <stdexcept>

#include "model_fixture.hpp"

namespace modeltest {
namespace {

using sim::Drive;
using sim::VcdWriter;

class VcdTest : public ModelTest {
 protected:
  sim::Nets::DriverId drv = nets.add_driver("test");
};

TEST_F(VcdTest, HeaderInitialValuesAndEdges) {
  std::ostringstream out;
  nets.drive(0, drv, Drive::Low);
  sched.advance_to(5);
  {
    VcdWriter vcd(out, nets, {"P0.13", "P0.0"}, sched, 1);
    sched.advance_to(1000);
    nets.drive(13, drv, Drive::Low);
    nets.drive(0, drv, Drive::High);
    nets.drive(7, drv, Drive::Low);  // not traced
    sched.advance_to(2500);
    nets.drive(13, drv, Drive::High);
    sched.advance_to(3000);
  }
  nets.drive(13, drv, Drive::Low);  // after the writer is gone
  EXPECT_EQ(out.str(),
            "$version lpc2103-sim $end\n"
            "$timescale 1ps $end\n"
            "$scope module board $end\n"
            "$var wire 1 ! P0_13 $end\n"
            "$var wire 1 \" P0_0 $end\n"
            "$upscope $end\n"
            "$enddefinitions $end\n"
            "#5\n"
            "$dumpvars\n1!\n0\"\n$end\n"
            "#1000\n0!\n1\"\n"
            "#2500\n1!\n"
            "#3000\n");
}

// Variables carry the names they were traced by; a net traced twice is
// written once, under its first name.
TEST_F(VcdTest, VariablesAreNamedAsTraced) {
  nets.add_alias("pin8", 6);
  const sim::NetId chain = nets.net("chain1");
  std::ostringstream out;
  {
    VcdWriter vcd(out, nets, {"pin8", "chain1", "P0.6", "p0.7", "P0.7"}, sched);
    sched.advance_to(2000);
    nets.drive(6, drv, Drive::Low);
    nets.drive(chain, drv, Drive::Low);
  }
  EXPECT_EQ(out.str(),
            "$version lpc2103-sim $end\n"
            "$timescale 1ns $end\n"
            "$scope module board $end\n"
            "$var wire 1 ! pin8 $end\n"
            "$var wire 1 \" chain1 $end\n"
            "$var wire 1 # p0_7 $end\n"
            "$upscope $end\n"
            "$enddefinitions $end\n"
            "#0\n"
            "$dumpvars\n1!\n1\"\n1#\n$end\n"
            "#2\n0!\n0\"\n");
}

TEST_F(VcdTest, BoardNetsAndVoltagesAsRealVariables) {
  const sim::NetId chain = nets.net("chain1");
  const auto pot = nets.add_driver("pot");
  nets.set_voltage(22, pot, 1.25);
  std::ostringstream out;
  {
    VcdWriter vcd(out, nets, {"chain1", "P0.22"}, sched);
    sched.advance_to(100'000);
    nets.drive(chain, drv, Drive::Low);
    nets.set_voltage(22, pot, 2.5);
    sched.advance_to(200'000);
    nets.set_voltage(22, pot, 3.0);
    nets.drive(22, drv, Drive::Low);  // a digital driver takes the net to 0 V
  }
  EXPECT_EQ(out.str(),
            "$version lpc2103-sim $end\n"
            "$timescale 1ns $end\n"
            "$scope module board $end\n"
            "$var wire 1 ! chain1 $end\n"
            "$var real 64 \" P0_22 $end\n"
            "$upscope $end\n"
            "$enddefinitions $end\n"
            "#0\n"
            "$dumpvars\n1!\nr1.25 \"\n$end\n"
            "#100\n0!\nr2.5 \"\n"
            "#200\nr0 \"\n");
}

// Edges go to the nearest tick (half a tick up); each tick writes what a
// variable holds at its end, so a pulse that rounds to no width is left out
// and one that keeps a tick is written whole.
TEST_F(VcdTest, EdgesRoundToTheNearestTickAndZeroWidthPulsesDrop) {
  struct Case {
    const char* name;
    Picos timescale;
    std::vector<Picos> lows_and_highs;  // P0.3 low, high, low, ... at these times
    Picos end;
    const char* changes;  // what the file has after $dumpvars
  };
  const Case cases[] = {
      {"exact at 1 ps", 1, {1499, 1500}, 5000, "#1499\n0!\n#1500\n1!\n#5000\n"},
      {"to the nearest ns", 1000, {1499, 2500}, 5000, "#1\n0!\n#3\n1!\n#5\n"},
      {"a 2 ps glitch in one ns", 1000, {1400, 1402}, 5000, "#5\n"},
      {"a glitch rounding to two ticks", 1000, {1400, 1600}, 5000, "#1\n0!\n#2\n1!\n#5\n"},
      {"a level that ends low", 1000, {1400, 1402, 1404}, 5000, "#1\n0!\n#5\n"},
      {"10 ns", 10'000, {14'999, 15'000, 44'999}, 50'000, "#1\n0!\n#2\n1!\n#4\n0!\n#5\n"},
      {"1 us", 1'000'000, {400'000}, 5'000'000, "0!\n#5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Scheduler clock;
    sim::Nets wires(clock, log);
    const auto d = wires.add_driver("test");
    std::ostringstream out;
    {
      VcdWriter vcd(out, wires, {"P0.3"}, clock, c.timescale);
      bool low = true;
      for (const Picos t : c.lows_and_highs) {
        clock.advance_to(t);
        wires.drive(3, d, low ? Drive::Low : Drive::Release);
        low = !low;
      }
      clock.advance_to(c.end);
    }
    const std::string text = out.str();
    const std::string body = text.substr(text.find("$dumpvars\n1!\n$end\n") + 18);
    EXPECT_EQ(body, c.changes) << text;
  }
}

TEST_F(VcdTest, Errors) {
  EXPECT_THROW(VcdWriter("/nonexistent-dir/trace.vcd", nets, {"P0.0"}, sched), std::runtime_error);
  try {
    VcdWriter("/nonexistent-dir/trace.vcd", nets, {"P0.0"}, sched);
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent-dir/trace.vcd"), std::string::npos);
  }
  std::ostringstream out;
  EXPECT_THROW(VcdWriter(out, nets, {"nosuchnet"}, sched), std::invalid_argument);
  EXPECT_THROW(VcdWriter(out, nets, {"P0.0"}, sched, 5000), std::invalid_argument);
}

TEST(VcdTimescale, TheAcceptedUnitsAndNoOthers) {
  EXPECT_EQ(sim::parse_vcd_timescale("1ps"), Picos{1});
  EXPECT_EQ(sim::parse_vcd_timescale("1ns"), Picos{1000});
  EXPECT_EQ(sim::parse_vcd_timescale("10ns"), Picos{10'000});
  EXPECT_EQ(sim::parse_vcd_timescale("100ns"), Picos{100'000});
  EXPECT_EQ(sim::parse_vcd_timescale("1us"), Picos{1'000'000});
  for (const char* bad : {"", "1", "5ns", "1 ns", "1NS", "1fs", "1ms", "1s", "1000ps"})
    EXPECT_FALSE(sim::parse_vcd_timescale(bad)) << bad;
}

}  // namespace
}  // namespace modeltest
