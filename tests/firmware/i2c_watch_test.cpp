// The board's I2C watchers on the booted image: an address nothing
// acknowledges is told once per address and bus, with the bus as the user
// wired it, and nothing is told of devices that answer, of a device's own
// refusals, or of pins that only looked like a START.
#include <ostream>
#include <string>
#include <vector>

#include "firmware_fixture.hpp"

namespace fwtest {
namespace {

constexpr std::uint32_t kSdaPin = 8, kSclPin = 9;  // board pins: P0.6, P0.7
constexpr unsigned kSda = 6, kScl = 7;

struct Report {
  Picos time;
  std::string text;
};

class I2cWatchBase : public Firmware {
 protected:
  std::vector<Report> reports;

  void SetUp() override {
    Firmware::SetUp();
    m.nets().set_pull(kSda, sim::Pull::Up);
    m.nets().set_pull(kScl, sim::Pull::Up);
    boot();
    m.log().set_sink([this](sim::Log::Kind k, Picos t, const std::string& s) {
      if (k == sim::Log::Kind::Protocol && s.rfind("no device", 0) == 0) reports.push_back({t, s});
    });
  }

  void attach_all(const std::vector<std::string>& parts) {
    for (const auto& p : parts) m.attach(p);
  }
  std::uint32_t i2cout(std::uint32_t addr, std::uint32_t cnt = 0) {
    m.write_block(kScratch, {0x00, 0x10, 0x55});
    return call("I2COUT", {kSdaPin, kSclPin, addr, cnt, kScratch});
  }
};

struct Case {
  std::vector<std::string> parts;
  std::uint32_t addr;  // as the statement is given it
  std::string said;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.said;
}

class I2cWatch : public I2cWatchBase, public ::testing::WithParamInterface<Case> {};

TEST_P(I2cWatch, AnAddressNothingAcknowledgesIsToldOnceWithTheTimeAndTheBusParts) {
  const Case& c = GetParam();
  attach_all(c.parts);
  const Picos before = m.now();
  EXPECT_EQ(i2cout(c.addr), 0u);
  const Picos after = m.now();
  EXPECT_EQ(i2cout(c.addr), 0u);
  EXPECT_EQ(i2cout(c.addr | 1), 0u);  // the read form: the same address
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].text, c.said);
  EXPECT_GT(reports[0].time, before);
  EXPECT_LT(reports[0].time, after);
  EXPECT_EQ(i2cout(0x42), 0u);  // another address is told too
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].text.rfind("no device at 0x21 on pin8/pin9; on this bus: ", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Buses, I2cWatch,
    ::testing::Values(
        // 0x50 given in the 7-bit form, where the statements take the 8-bit one.
        Case{{"eeprom24:sda=P0.6,scl=P0.7"},
             0x50,
             "no device at 0x28 on pin8/pin9; on this bus: eeprom24 at 0x50 (the I2C statements "
             "take the address in its 8-bit form, the 7-bit address shifted left: 0xA0 for the "
             "device at 0x50)"},
        Case{{}, 0xA0, "no device at 0x50 on pin8/pin9; on this bus: no I2C part on this bus"},
        Case{{"eeprom24:sda=P0.6,scl=P0.7,size=24c16", "ds1307:sda=P0.6,scl=P0.7"},
             0x90,
             "no device at 0x48 on pin8/pin9; on this bus: eeprom24 at 0x50-0x57, ds1307 at "
             "0x68"},
        Case{{"eeprom24:sda=P0.7,scl=P0.6"},
             0xA0,
             "no device at 0x50 on pin8/pin9; on this bus: eeprom24 at 0x50 (its SDA on pin9, "
             "SCL on pin8: the other way round)"}));

using I2cWatchQuiet = I2cWatchBase;

TEST_F(I2cWatchQuiet, DevicesThatAnswerOrRefuseOnPurposeAreNotReported) {
  attach_all({"eeprom24:sda=P0.6,scl=P0.7", "ds1307:sda=P0.6,scl=P0.7"});
  // The DS1307 answers too late for the default delay: the statement sees
  // no acknowledge, but the device is there.
  EXPECT_EQ(i2cout(0xD0), 0u);
  m.write8(sym("I2Cdelay"), 18);
  EXPECT_EQ(i2cout(0xD0), 1u);
  EXPECT_EQ(i2cout(0xA0, 3), 1u);  // a write, then its write cycle
  unsigned refused = 0;
  while (i2cout(0xA0) == 0) ++refused;  // acknowledge polling
  EXPECT_GT(refused, 0u);
  EXPECT_TRUE(reports.empty()) << reports.front().text;
}

TEST_F(I2cWatchQuiet, TwoPinsMadeOutputsOneAfterTheOtherAndThenToggledAreNoBus) {
  // LOW(8) then LOW(9) is the START's pattern: pin 8 pulled low, then pin 9.
  call("LOW", {kSdaPin});
  call("LOW", {kSclPin});
  for (int i = 0; i < 9; ++i) {  // nine "clocks" with "SDA" high: a NACK if it were I2C
    call("HIGH", {kSdaPin});
    call("HIGH", {kSclPin});
    call("LOW", {kSclPin});
  }
  EXPECT_TRUE(reports.empty()) << reports.front().text;
  // The same pins used as a bus later are watched again.
  call("INPUT", {kSdaPin});
  call("INPUT", {kSclPin});
  EXPECT_EQ(i2cout(0xA0), 0u);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].text,
            "no device at 0x50 on pin8/pin9; on this bus: no I2C part on this bus");
}

}  // namespace
}  // namespace fwtest
