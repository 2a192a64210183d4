// The LED bar and GPS examples, run by the simulator's command line on their
// board files, and the one-line errors for bad options of the SPI, shift
// register and serial parts.
#include <gtest/gtest.h>

#include <string>

#include "../support/command.hpp"
#include "../support/examples.hpp"

namespace {

using testsupport::example;
using testsupport::Result;
using testsupport::run;
using testsupport::sim;

TEST(SpiSerExamples, LedBarFillsBothRegistersOfTheChain) {
  const Result r = run(
      sim("--verbose --board " BOARDS_DIR "/ledbar.toml --stop-after 1.75 " + example("ledbar")));
  EXPECT_EQ(r.status, 0) << r.out;
  // Level 9: the first register full, the second with one LED.
  EXPECT_NE(r.out.find("ledbar: 9\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("hc595 low: latch QH..QA 11111111"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("hc595 high: latch QH..QA 00000001"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("led led8: on"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ledbar: 16\n"), std::string::npos) << r.out;
}

TEST(SpiSerExamples, GpsReaderPrintsTheTimeOfEachRmcSentence) {
  const Result r = run(sim("--board " BOARDS_DIR "/gps.toml --stop-after 2.5 " + example("gps")));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "gps: 12:35:19 UTC\ngps: 12:35:19 UTC\ngps: 12:35:19 UTC\n");
}

TEST(SpiSerExamples, BadPartOptionsGiveOneLineAndExitCode2) {
  struct Case {
    const char* option;
    const char* reason;
  };
  const Case cases[] = {
      {"eeprom25:cs=P0.29,sck=P0.4,si=P0.5,so=P0.6,size=25lc999", "size=25lc999 is not one of"},
      {"eeprom25:cs=P0.29,sck=P0.4,si=P0.5,so=P0.4", "sck and so are the same net"},
      {"hc595:ser=P0.21,srclk=P0.21,rclk=P0.18", "ser and srclk are the same net"},
      {"hc595:ser=P0.21,srclk=P0.20,rclk=P0.21", "ser and rclk are the same net"},
      {"hc595:ser=P0.21,srclk=P0.20,rclk=P0.18,qa=led0,qb=led0", "qa and qb are the same net"},
      {"hc165:pl=P0.18,clk=P0.20,qh=P0.21,value=256", "value=256 must be from 0x0 to 0xFF"},
      {"hc165:pl=P0.18,clk=P0.20,qh=P0.20", "clk and qh are the same net"},
      {"serial:rx=P0.21,baud=0", "baud=0 must be from 1 to 10000000"},
      {"serial:rx=P0.21,stop=3", "stop=3 must be 1,"},
      {"serial:baud=9600", "give rx=NET, tx=NET or both"},
      {"serial:rx=P0.21,send=hi", "send, reply and echo need tx=NET"},
      {"serial:tx=P0.21,send=\\x4", "send: \\x needs two hex digits"},
  };
  for (const auto& c : cases) {
    testsupport::expect_one_line_error(
        sim(std::string("--attach '") + c.option + "' --stop-after 0.01 " + example("gps")),
        c.option, c.reason);
  }
}

}  // namespace
