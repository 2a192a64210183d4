// The VCD writer: header, initial values, edges as they happen, the end
// time, and its errors.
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
    VcdWriter vcd(out, nets, {13, 0}, sched);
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

TEST_F(VcdTest, BoardNetsAndVoltagesAsRealVariables) {
  const sim::NetId chain = nets.net("chain1");
  const auto pot = nets.add_driver("pot");
  nets.set_voltage(22, pot, 1.25);
  std::ostringstream out;
  {
    VcdWriter vcd(out, nets, {chain, 22}, sched);
    sched.advance_to(100);
    nets.drive(chain, drv, Drive::Low);
    nets.set_voltage(22, pot, 2.5);
    nets.drive(22, drv, Drive::Low);  // a digital driver takes the net to 0 V
  }
  EXPECT_EQ(out.str(),
            "$version lpc2103-sim $end\n"
            "$timescale 1ps $end\n"
            "$scope module board $end\n"
            "$var wire 1 ! chain1 $end\n"
            "$var real 64 \" P0_22 $end\n"
            "$upscope $end\n"
            "$enddefinitions $end\n"
            "#0\n"
            "$dumpvars\n1!\nr1.25 \"\n$end\n"
            "#100\n0!\nr2.5 \"\nr0 \"\n");
}

TEST_F(VcdTest, Errors) {
  EXPECT_THROW(VcdWriter("/nonexistent-dir/trace.vcd", nets, {0}, sched), std::runtime_error);
  try {
    VcdWriter("/nonexistent-dir/trace.vcd", nets, {0}, sched);
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent-dir/trace.vcd"), std::string::npos);
  }
  std::ostringstream out;
  EXPECT_THROW(VcdWriter(out, nets, {nets.count()}, sched), std::invalid_argument);
  EXPECT_THROW(VcdWriter(out, nets, {4, 4}, sched), std::invalid_argument);
}

}  // namespace
}  // namespace modeltest
