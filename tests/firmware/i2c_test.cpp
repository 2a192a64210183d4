// I2C statements in the booted image against an EEPROM and a clock on the
// wire: what the devices saw, what the program got, and the bus conditions
// when something else holds a line.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware_fixture.hpp"
#include "parts/ds1307.hpp"
#include "parts/eeprom24.hpp"

namespace fwtest {
namespace {

constexpr std::uint32_t kSdaPin = 8, kSclPin = 9;  // board pins: P0.6, P0.7
constexpr unsigned kSda = 6, kScl = 7;
constexpr std::uint32_t kEeprom = 0xA0;        // 8-bit form of 0x50
constexpr std::uint32_t kAbsent = 0xFFFFFFFF;  // -1: no optional byte

class I2c : public Firmware {
 protected:
  std::vector<std::string> info, protocol;

  void SetUp() override {
    Firmware::SetUp();
    m.nets().set_pull(kSda, sim::Pull::Up);
    m.nets().set_pull(kScl, sim::Pull::Up);
    boot();
    collect_log(info, protocol);
  }

  sim::Eeprom24& eeprom(const std::string& extra = "") {
    return dynamic_cast<sim::Eeprom24&>(m.attach("eeprom24:sda=P0.6,scl=P0.7" + extra));
  }

  std::uint32_t i2cout(std::uint32_t addr, const std::vector<std::uint8_t>& bytes,
                       std::uint32_t cnt) {
    m.write_block(kScratch, bytes.empty() ? std::vector<std::uint8_t>{0} : bytes);
    return call("I2COUT", {kSdaPin, kSclPin, addr, cnt, kScratch});
  }
  std::uint32_t i2cout(std::uint32_t addr, const std::vector<std::uint8_t>& bytes) {
    return i2cout(addr, bytes, static_cast<std::uint32_t>(bytes.size()));
  }

  std::vector<std::uint8_t> i2cin(std::uint32_t addr, std::vector<std::uint32_t> opts,
                                  std::uint32_t cnt, std::size_t room = 0) {
    opts.resize(5, kAbsent);
    const std::size_t n = room ? room : cnt;
    m.write_block(kScratch + 0x100, std::vector<std::uint8_t>(n, 0xEE));
    std::vector<std::uint32_t> args{kSdaPin, kSclPin, addr};
    args.insert(args.end(), opts.begin(), opts.end());
    args.push_back(cnt);
    args.push_back(kScratch + 0x100);
    call("I2CIN", args);
    return m.read_block(kScratch + 0x100, n);
  }

  void settle(Picos t = 6 * kPicosPerMilli) { m.run_for(t); }

  // The part's reports so far, each without its count and first time.
  std::vector<std::string> reports_of(sim::Part& part) {
    protocol.clear();
    part.report_violations();
    std::vector<std::string> out;
    for (const auto& p : protocol) out.push_back(p.substr(0, p.rfind(" (")));
    std::sort(out.begin(), out.end());  // the order the part met them in is not the point
    return out;
  }
};

TEST_F(I2c, PageWriteThenRandomReadBackAcrossAPageBoundary) {
  sim::Eeprom24& e = eeprom();
  // 24C32: 32-byte pages; 0x001E..0x0021 spans the boundary at 0x0020.
  EXPECT_EQ(i2cout(kEeprom, {0x00, 0x1E, 1, 2}), 1u);
  settle();
  EXPECT_EQ(i2cout(kEeprom, {0x00, 0x20, 3, 4}), 1u);
  settle();
  EXPECT_EQ(e.content()[0x1E], 1);
  EXPECT_EQ(e.content()[0x21], 4);
  EXPECT_EQ(i2cin(kEeprom, {0x00, 0x1E}, 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  // At --verbose the timing violations are logged as they happen too.
  std::vector<std::string> transfers;
  for (const auto& line : info)
    if (line.find(" bytes at ") != std::string::npos) transfers.push_back(line);
  ASSERT_FALSE(transfers.empty());
  EXPECT_EQ(transfers.front(), "eeprom24@0x50: write 2 bytes at 0x001E");
  EXPECT_EQ(transfers.back(), "eeprom24@0x50: read 4 bytes at 0x001E");
  EXPECT_NE(std::find(info.begin(), info.end(),
                      "eeprom24@0x50: START hold (tHD:STA) 0.450 us, under the 0.600 us minimum"),
            info.end());
}

TEST_F(I2c, APageWriteWrapsWithinItsPage) {
  sim::Eeprom24& e = eeprom();
  EXPECT_EQ(i2cout(kEeprom, {0x00, 0x3F, 0xA1, 0xA2}), 1u);
  settle();
  EXPECT_EQ(e.content()[0x3F], 0xA1);
  EXPECT_EQ(e.content()[0x20], 0xA2) << "the second byte wraps to the start of the page";
  EXPECT_EQ(e.content()[0x40], 0xFF);
}

TEST_F(I2c, AcknowledgePollingDuringTheWriteCycle) {
  sim::Eeprom24& e = eeprom();
  ASSERT_EQ(i2cout(kEeprom, {0x00, 0x00, 0x55}), 1u);
  const Picos written = m.now();
  ASSERT_TRUE(e.busy());
  EXPECT_EQ(i2cout(kEeprom, {}), 0u) << "no acknowledge while the cycle runs";
  while (i2cout(kEeprom, {}) == 0) {
  }
  const double polled = micros(m.now() - written);
  EXPECT_GE(polled, 5000.0);
  EXPECT_LT(polled, 5300.0);
  EXPECT_EQ(e.content()[0], 0x55);
}

TEST_F(I2c, AbsentDeviceGetsStartAddressAndStopOnly) {
  m.nets().keep_history(kScl);
  EXPECT_EQ(i2cout(0xA8, {0x00, 0x00, 1, 2}), 0u);
  // 9 clocks (address and its acknowledge) plus the STOP's release.
  const auto& scl = m.nets().history(kScl);
  std::size_t rises = 0;
  for (const auto& edge : scl) rises += edge.level;
  EXPECT_EQ(rises, 9u + 1u);
  EXPECT_TRUE(m.nets().level(kScl));
  EXPECT_TRUE(m.nets().level(kSda));
}

TEST_F(I2c, BlockBitsSelectTheUpperAddressAndWriteProtectStillAcknowledges) {
  // 24C16: one address byte; the control byte's A2..A0 are address bits 10..8.
  sim::Eeprom24& e = eeprom(",size=24c16,wp=P0.4");
  m.nets().set_pull(4, sim::Pull::Down);  // WP low: writable
  ASSERT_EQ(i2cout(kEeprom | 0x06, {0x10, 0x33}), 1u);
  settle();
  EXPECT_EQ(e.content()[0x310], 0x33);
  EXPECT_EQ(i2cin(kEeprom | 0x06, {0x10}, 1), (std::vector<std::uint8_t>{0x33}));
  m.nets().set_pull(4, sim::Pull::Up);  // WP high
  EXPECT_EQ(i2cout(kEeprom, {0x00, 0x44}), 1u) << "every byte still acknowledged";
  EXPECT_FALSE(e.busy());
  settle();
  EXPECT_EQ(e.content()[0x000], 0xFF);
  EXPECT_EQ(info.back(), "eeprom24@0x50: WP is high, nothing written");
}

TEST_F(I2c, CountZeroProbesTheAddressAlone) {
  eeprom();
  EXPECT_EQ(i2cout(kEeprom, {}, 0), 1u);
  EXPECT_EQ(i2cout(0xAE, {}, 0), 0u);
}

TEST_F(I2c, OptionalSubAddressBytesSkipOnlyTheMinusOnes) {
  sim::Eeprom24& e = eeprom();
  ASSERT_EQ(i2cout(kEeprom, {0x01, 0x02, 0x77}), 1u);
  settle();
  // 0x01, -1, 0x02: the gap is skipped, the address still 0x0102.
  EXPECT_EQ(i2cin(kEeprom, {0x01, kAbsent, 0x02}, 1), (std::vector<std::uint8_t>{0x77}));
  // opt1 = -1: no write phase; a current-address read goes on from 0x0103.
  EXPECT_EQ(i2cin(kEeprom, {kAbsent, 0x05}, 2), (std::vector<std::uint8_t>{0xFF, 0xFF}));
  EXPECT_EQ(info.back(), "eeprom24@0x50: read 2 bytes at 0x0103");
  EXPECT_EQ(e.content()[0x0102], 0x77);
}

TEST_F(I2c, ReadsAnswerAckThenNackAndCountZeroStoresOneByte) {
  eeprom();
  ASSERT_EQ(i2cout(kEeprom, {0x00, 0x00, 9, 8, 7}), 1u);
  settle();
  EXPECT_EQ(i2cin(kEeprom, {0x00, 0x00}, 0, 2), (std::vector<std::uint8_t>{9, 0xEE}));
  EXPECT_EQ(info.back(), "eeprom24@0x50: read 1 bytes at 0x0000");
  // Three bytes: ACK, ACK, NACK. The device fetches a next byte only on an
  // ACK, so a count of exactly 3 shows both answers.
  EXPECT_EQ(i2cin(kEeprom, {0x00, 0x00}, 3), (std::vector<std::uint8_t>{9, 8, 7}));
  EXPECT_EQ(info.back(), "eeprom24@0x50: read 3 bytes at 0x0000");
}

TEST_F(I2c, BadPinsTouchNoLineAndReportFailure) {
  eeprom();
  m.nets().keep_history(kSda);
  m.write_block(kScratch, {0, 0, 1});
  EXPECT_EQ(call("I2COUT", {24, kSclPin, kEeprom, 3, kScratch}), 0u);
  EXPECT_EQ(call("I2COUT", {kSdaPin, 0xFFFFFFFF, kEeprom, 3, kScratch}), 0u);
  EXPECT_TRUE(m.nets().history(kSda).empty());
}

TEST_F(I2c, CalendarClockKeepsSimulatedTimeAndItsRamPointerWraps) {
  auto& rtc =
      dynamic_cast<sim::Ds1307&>(m.attach("ds1307:sda=P0.6,scl=P0.7,start=2024-02-28T23:59:58"));
  m.write32(sym("I2Cdelay"), 18);  // a 100 kHz device
  m.run_for(2500 * kPicosPerMilli);
  // 2024-02-29 00:00:00 (a leap day, a Thursday: day 5 counting Sunday as 1).
  EXPECT_EQ(i2cin(0xD0, {0x00}, 7),
            (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 5, 0x29, 0x02, 0x24}));
  // Set 12:34:56 with the clock halted: it stands still.
  ASSERT_EQ(i2cout(0xD0, {0x00, 0x80 | 0x56, 0x34, 0x12}), 1u);
  m.run_for(3 * kPicosPerSecond);
  EXPECT_EQ(i2cin(0xD0, {0x00}, 3), (std::vector<std::uint8_t>{0xD6, 0x34, 0x12}));
  // RAM: a write at 0x3F wraps its second byte into the seconds register.
  ASSERT_EQ(i2cout(0xD0, {0x3F, 0xAB, 0x10}), 1u);
  EXPECT_EQ(rtc.reg(0x3F), 0xAB);
  EXPECT_EQ(rtc.reg(0x00), 0x10) << "running again from 10 s";
  EXPECT_EQ(i2cin(0xD0, {0x3F}, 2), (std::vector<std::uint8_t>{0xAB, 0x10}));
  EXPECT_EQ(info.back(), "ds1307@0x68: read 2 bytes at 0x3F");
}

// The figures README.md gives: the I2Cdelay from which the bit timing meets
// each class of part, and the START conditions that no delay lengthens.
TEST_F(I2c, BitTimingMeetsEachSpeedClassFromItsDelay) {
  struct Case {
    const char* speed;
    std::uint32_t delay, chip;
    std::vector<std::string> reports;  // beyond the two START ones
  };
  const Case cases[] = {
      {"400", 1, 0, {"clock low period (tLOW) 1.083 us, under the 1.300 us minimum"}},
      {"400", 2, 1, {}},
      {"100", 16, 2, {"clock low period (tLOW) 4.333 us, under the 4.700 us minimum"}},
      {"100", 18, 3, {}},
  };
  for (const auto& c : cases) {
    const std::string name = "eeprom24@0x5" + std::to_string(c.chip) + ": ";
    sim::Part& part = m.attach(std::string("eeprom24:sda=P0.6,scl=P0.7,speed=") + c.speed +
                               ",addr=" + std::to_string(0x50 + c.chip));
    m.write32(sym("I2Cdelay"), c.delay);
    const std::uint32_t control = 0xA0 + 2 * c.chip;
    ASSERT_EQ(i2cout(control, {0x00, 0x00, 0x5A}), 1u);
    settle();
    EXPECT_EQ(i2cin(control, {0x00, 0x00}, 2), (std::vector<std::uint8_t>{0x5A, 0xFF}));
    const bool fast = std::string(c.speed) == "400";
    std::vector<std::string> want{
        name + (fast ? "START hold (tHD:STA) 0.450 us, under the 0.600 us minimum"
                     : "START hold (tHD:STA) 0.450 us, under the 4.000 us minimum"),
        name + (fast ? "repeated START set-up (tSU:STA) 0.267 us, under the 0.600 us minimum"
                     : "repeated START set-up (tSU:STA) 0.267 us, under the 4.700 us minimum")};
    for (const auto& r : c.reports) want.push_back(name + r);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(reports_of(part), want) << c.speed << " kHz part, I2Cdelay " << c.delay;
  }
}

// Each kind of violation is one line, with the worst figure of the run: at
// I2Cdelay 0 the read loop's clock is shorter than the write phase's.
TEST_F(I2c, ViolationsAreReportedOncePerKindWithTheWorstFigure) {
  sim::Part& part = eeprom();
  ASSERT_EQ(i2cout(kEeprom, {0x00, 0x00, 0x5A}), 1u);
  settle();
  part.report_violations();
  std::string tlow;
  for (const auto& p : protocol)
    if (p.find("(tLOW)") != std::string::npos) tlow = p;
  EXPECT_EQ(tlow.substr(0, tlow.find(" the first")),
            "eeprom24@0x50: clock low period (tLOW) 0.850 us, under the 1.300 us minimum (worst "
            "of 32,")
      << "the write alone";
  EXPECT_EQ(i2cin(kEeprom, {0x00, 0x00}, 2), (std::vector<std::uint8_t>{0x5A, 0xFF}));
  EXPECT_EQ(i2cin(kEeprom, {0x00, 0x00}, 2), (std::vector<std::uint8_t>{0x5A, 0xFF}));
  protocol.clear();
  part.report_violations();
  std::vector<std::string> tlows;
  for (const auto& p : protocol)
    if (p.find("(tLOW)") != std::string::npos) tlows.push_back(p.substr(0, p.find(" the first")));
  EXPECT_EQ(tlows, (std::vector<std::string>{"eeprom24@0x50: clock low period (tLOW) 0.550 us, "
                                             "under the 1.300 us minimum (worst of 98,"}))
      << "two reads: one line, the read loop's figure";
}

// The output delay: a 400 kHz part's data is valid 0.9 us after SCL falls,
// and I2Cdelay 0 samples 0.95 us after it, so the default delay still reads
// it. A 100 kHz device (3.45 us) is read too soon at I2Cdelay 0, as a real
// one at its data sheet's figure would be: the master reads the line's
// previous bit (here: no acknowledge), and the device says so.
TEST_F(I2c, TheDevicesOutputDelayAgainstTheDefaultDelay) {
  sim::Part& fast = eeprom();
  ASSERT_EQ(i2cout(kEeprom, {0x00, 0x00, 0x5A, 0xC3}), 1u);
  settle();
  EXPECT_EQ(i2cin(kEeprom, {0x00, 0x00}, 2), (std::vector<std::uint8_t>{0x5A, 0xC3}));
  for (const auto& r : reports_of(fast)) EXPECT_EQ(r.find("tAA"), std::string::npos) << r;

  sim::Part& rtc = m.attach("ds1307:sda=P0.6,scl=P0.7,start=2024-02-28T23:59:58");
  EXPECT_EQ(i2cin(0xD0, {0x00}, 1), (std::vector<std::uint8_t>{0xEE})) << "nothing stored";
  const auto reports = reports_of(rtc);
  EXPECT_NE(std::find(reports.begin(), reports.end(),
                      "ds1307@0x68: clock over before the data was valid (tAA) 1.833 us, under "
                      "the 3.450 us minimum"),
            reports.end());
  m.write32(sym("I2Cdelay"), 18);
  EXPECT_EQ(i2cin(0xD0, {0x00}, 1), (std::vector<std::uint8_t>{0x58}));
  for (const auto& r : reports_of(rtc)) EXPECT_EQ(r.find("tAA"), std::string::npos) << r;
}

// Back-to-back statements leave 3.3 us between one's STOP and the next's
// START whatever the delay: enough for 400 kHz parts (1.3 us), never for 100
// kHz ones (4.7 us).
TEST_F(I2c, BusFreeTimeBetweenBackToBackStatements) {
  sim::Part& fast = eeprom();
  sim::Part& slow = m.attach("eeprom24:sda=P0.6,scl=P0.7,speed=100,addr=0x51");
  for (const std::uint32_t delay : {0u, 1u, 2u, 5u, 10u, 15u, 18u, 20u, 30u, 50u, 100u, 255u}) {
    m.write32(sym("I2Cdelay"), delay);
    reports_of(fast);
    reports_of(slow);
    EXPECT_EQ(i2cout(kEeprom, {}, 0), 1u);
    EXPECT_EQ(i2cout(kEeprom, {}, 0), 1u);
    for (const auto& r : reports_of(fast)) EXPECT_EQ(r.find("tBUF"), std::string::npos) << r;
    const auto reports = reports_of(slow);
    EXPECT_NE(std::find(reports.begin(), reports.end(),
                        "eeprom24@0x51: bus free time between STOP and START (tBUF) 3.317 us, "
                        "under the 4.700 us minimum"),
              reports.end())
        << "I2Cdelay " << delay;
  }
}

// The SCL table in README.md, measured on the first data byte: the clock
// of its eight data bits (seven periods, rise to rise), and the average over the whole byte (nine
// clocks from its first rise to the next byte's, the acknowledge and the
// gap between bytes included).
TEST_F(I2c, SclFrequencyPerDelayIsWhatTheReadmeTableGives) {
  eeprom();
  struct Row {
    std::uint32_t delay;
    double bits_khz, byte_khz;
  };
  const Row table[] = {{0, 652, 568},  {1, 385, 346},  {2, 330, 299}, {5, 231, 212},
                       {10, 154, 143}, {15, 115, 108}, {18, 100, 94}, {20, 92, 86},
                       {30, 66, 62},   {50, 42, 40},   {100, 22, 21}, {255, 8.9, 8.4}};
  m.nets().keep_history(kScl);
  for (const auto& row : table) {
    m.write32(sym("I2Cdelay"), row.delay);
    m.nets().clear_history(kScl);
    ASSERT_EQ(i2cout(kEeprom, {0x00, 0x00, 0x5A}), 1u);
    settle();
    std::vector<Picos> rises;
    for (const auto& edge : m.nets().history(kScl))
      if (edge.level) rises.push_back(edge.time);
    // Rises 0..8 clock the address byte and its acknowledge, 9..17 the
    // first data byte, 18 the next byte's first bit.
    ASSERT_GE(rises.size(), 19u);
    const auto khz = [&](std::size_t from, std::size_t to) {
      return 1000 / (micros(rises[to] - rises[from]) / static_cast<double>(to - from));
    };
    const double rounding = row.bits_khz < 10 ? 0.05 : 0.5;
    EXPECT_NEAR(khz(9, 16), row.bits_khz, rounding) << "I2Cdelay " << row.delay;
    EXPECT_NEAR(khz(9, 18), row.byte_khz, rounding) << "I2Cdelay " << row.delay;
  }
}

// The START's bus-free budget against something holding the lines.
class I2cBusy : public I2c {
 protected:
  sim::Nets::DriverId other = 0;
  void hold(unsigned pin) { m.nets().drive(pin, other, sim::Drive::OpenDrainLow); }
  // A hold part on `net` from now for `span`.
  void hold_for(const char* net, Picos span) {
    const auto now_us = m.now() / kPicosPerMicro;
    m.attach(std::string("hold:net=") + net + ",at=" + std::to_string(now_us) + "us-" +
             std::to_string(now_us + span / kPicosPerMicro) + "us");
  }
  double start_time() {
    const Picos t0 = m.now();
    m.write_block(kScratch, {0});
    call("I2COUT", {kSdaPin, kSclPin, kEeprom, 0, kScratch});
    return micros(m.now() - t0);
  }
  void SetUp() override {
    I2c::SetUp();
    other = m.nets().add_driver("other master");
  }
};

TEST_F(I2cBusy, AHeldLineSpendsTheWholeBudgetThenTheStatementRunsOn) {
  // SCL held: one attempt after the budget sees SCL low and gives up; the
  // address then goes out with no START, and nobody answers.
  hold_for("P0.7", 150 * kPicosPerMilli);
  double t = start_time();
  EXPECT_GE(t, 100'000.0);
  EXPECT_LT(t, 100'400.0);
  m.run_for(60 * kPicosPerMilli);
  // SDA held: after the budget, SCL high with SDA low counts as a START.
  hold_for("P0.6", 150 * kPicosPerMilli);
  t = start_time();
  EXPECT_GE(t, 100'000.0);
  EXPECT_LT(t, 100'400.0);
  m.run_for(60 * kPicosPerMilli);
  hold(kScl);
  hold(kSda);
  EXPECT_LT(start_time(), 100'400.0) << "both held: the statement does not hang";
}

TEST_F(I2cBusy, ALineFallingBetweenTheTwoChecksMakesTheMasterTryAgain) {
  sim::Eeprom24& e = eeprom();
  // SCL goes low just as the master pulls SDA low: the master sees SCL low,
  // releases, and tries again once the other side lets go.
  bool done = false;
  const auto id = m.nets().on_edge(kSda, [&](unsigned, bool level) {
    if (!level && !done) {
      done = true;
      hold(kScl);
      m.scheduler().schedule_in(50 * kPicosPerMicro,
                                [&] { m.nets().drive(kScl, other, sim::Drive::Release); });
    }
  });
  m.write_block(kScratch, {0x00, 0x00, 0x42});
  const Picos t0 = m.now();
  EXPECT_EQ(call("I2COUT", {kSdaPin, kSclPin, kEeprom, 3, kScratch}), 1u);
  EXPECT_GT(micros(m.now() - t0), 50.0);
  m.nets().remove_listener(id);
  settle();
  EXPECT_EQ(e.content()[0], 0x42);
}

}  // namespace
}  // namespace fwtest
