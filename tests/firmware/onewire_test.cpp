// 1-Wire statements in the booted image against temperature sensors on the
// line: presence, ROM codes, conversions, addressing, and the line's faults.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware_fixture.hpp"
#include "parts/ds18b20.hpp"
#include "parts/onewire_target.hpp"

namespace fwtest {
namespace {

constexpr std::uint32_t kPin = 7;  // board pin 7: P0.5
constexpr unsigned kLine = 5;
constexpr std::uint32_t kNone = 0xFFFFFFFF;  // -1: no command byte

class OneWire : public Firmware {
 protected:
  std::vector<std::string> info, protocol;

  void SetUp() override {
    Firmware::SetUp();
    m.nets().set_pull(kLine, sim::Pull::Up);
    boot();
    collect_log(info, protocol);
  }

  sim::Ds18b20& sensor(const std::string& extra = "") {
    return dynamic_cast<sim::Ds18b20&>(m.attach("ds18b20:pin=P0.5" + extra));
  }

  std::uint32_t owout(const std::vector<std::uint8_t>& bytes) {
    m.write_block(kScratch, bytes.empty() ? std::vector<std::uint8_t>{0} : bytes);
    return call("OWOUT", {kPin, static_cast<std::uint32_t>(bytes.size()), kScratch});
  }

  std::vector<std::uint8_t> owin(std::vector<std::uint32_t> out, std::uint32_t cnt,
                                 std::size_t room = 0) {
    out.resize(6, kNone);
    const std::size_t n = room ? room : cnt;
    m.write_block(kScratch + 0x100, std::vector<std::uint8_t>(n, 0xEE));
    std::vector<std::uint32_t> args{kPin};
    args.insert(args.end(), out.begin(), out.end());
    args.push_back(cnt);
    args.push_back(kScratch + 0x100);
    call("OWIN", args);
    return m.read_block(kScratch + 0x100, n);
  }
};

TEST_F(OneWire, CrcOfTheDataSheetExamples) {
  const std::uint8_t rom[7] = {0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00};
  EXPECT_EQ(sim::onewire_crc8(rom, 7), 0xA2);
  const std::uint8_t pad[8] = {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10};
  EXPECT_EQ(sim::onewire_crc8(pad, 8), 0x1C);
}

TEST_F(OneWire, PresenceProbeWithAndWithoutADevice) {
  m.nets().keep_history(kLine);
  Picos t0 = m.now();
  EXPECT_EQ(owout({}), 0u);
  const double alone = micros(m.now() - t0);
  EXPECT_GE(alone, 1010.0);
  EXPECT_LT(alone, 1040.0);
  // The reset pulse: 500 us low after 10 us released.
  const auto& h = m.nets().history(kLine);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_NEAR(micros(h[1].time - h[0].time), 500.0, 1.0);
  sensor();
  EXPECT_EQ(owout({}), 1u);
  for (auto& p : protocol) ADD_FAILURE() << p;
}

TEST_F(OneWire, ReadRomGivesFamilySerialAndCrc) {
  sensor(",serial=0x1a2b3c");
  const auto rom = owin({0x33}, 8);
  EXPECT_EQ(rom, (std::vector<std::uint8_t>{0x28, 0x3C, 0x2B, 0x1A, 0, 0, 0,
                                            sim::onewire_crc8(rom.data(), 7)}));
}

TEST_F(OneWire, SkipRomConvertAndReadScratchpad) {
  sim::Ds18b20& s = sensor(",temp=23.5");
  auto pad = owin({0xCC, 0xBE}, 9);
  EXPECT_EQ(pad[0], 0x50);
  EXPECT_EQ(pad[1], 0x05) << "+85 C before the first conversion";
  EXPECT_EQ(owout({0xCC, 0x44}), 1u);
  // Read slots answer 0 while the 750 ms conversion runs.
  EXPECT_EQ(owin({kNone}, 1), (std::vector<std::uint8_t>{0xFF}))
      << "after a reset the status slots end; a fresh read with no command is all ones";
  m.run_for(750 * kPicosPerMilli);
  pad = owin({0xCC, 0xBE}, 9);
  EXPECT_EQ(pad[0] | pad[1] << 8, 23.5 * 16);
  EXPECT_EQ(pad[8], sim::onewire_crc8(pad.data(), 8));
  s.set_temperature(-10.125);
  owout({0xCC, 0x44});
  m.run_for(750 * kPicosPerMilli);
  pad = owin({0xCC, 0xBE}, 2);
  EXPECT_EQ(static_cast<std::int16_t>(pad[0] | pad[1] << 8), -162);
  EXPECT_NE(std::find(info.begin(), info.end(), "ds18b20 28-000000000001: convert, 23.50 C"),
            info.end());
}

TEST_F(OneWire, ConversionStatusReadsZeroUntilTheResolutionsTimeIsUp) {
  sensor();
  // 9 bits: 93.75 ms. Status bytes of 0.8 ms each follow the Convert T.
  owout({0xCC, 0x4E, 0x4B, 0x46, 0x1F});
  const auto status = owin({0xCC, 0x44}, 200);
  const auto first_done =
      std::find_if(status.begin(), status.end(), [](std::uint8_t b) { return b != 0; });
  ASSERT_NE(first_done, status.end());
  const double done_ms = (first_done - status.begin()) * 0.8;
  EXPECT_NEAR(done_ms, 93.75, 1.0);
  EXPECT_EQ(status.back(), 0xFF);
  EXPECT_EQ(owin({0xCC, 0xBE}, 5)[4], 0x1F) << "9-bit configuration kept";
}

TEST_F(OneWire, MatchRomAddressesOneOfTwoSensors) {
  sim::Ds18b20& a = sensor(",serial=0x11,temp=20");
  sim::Ds18b20& b = sensor(",serial=0x22,temp=30");
  EXPECT_EQ(owout({}), 1u) << "both answer the reset";
  // Match ROM + Convert T for b alone; a keeps its power-up reading.
  std::vector<std::uint8_t> bytes{0x55};
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(b.rom() >> (8 * i)));
  bytes.push_back(0x44);
  ASSERT_EQ(owout(bytes), 1u);
  m.run_for(750 * kPicosPerMilli);
  std::uint8_t pad_a[9], pad_b[9];
  a.scratchpad(pad_a);
  b.scratchpad(pad_b);
  EXPECT_EQ(pad_a[0] | pad_a[1] << 8, 85 * 16);
  EXPECT_EQ(pad_b[0] | pad_b[1] << 8, 30 * 16);
  // Skip ROM + Read Scratchpad with both answering: the line ANDs them.
  const auto both = owin({0xCC, 0xBE}, 2);
  EXPECT_EQ(both[0], pad_a[0] & pad_b[0]);
  // The master's read-slot pulse (a clock read and one IODIR write long) is
  // shorter than the sensor's 1 us minimum: each sensor says so once, for
  // the slots it saw end that soon (two here: where the other sensor holds
  // a 0, the line stays low), and nothing else is wrong.
  EXPECT_TRUE(protocol.empty()) << "tallied until the sensor reports";
  a.report_violations();
  b.report_violations();
  std::vector<std::string> reports;
  for (const auto& p : protocol) reports.push_back(p.substr(0, p.find(", the first")));
  EXPECT_EQ(reports, (std::vector<std::string>{"ds18b20 28-000000000011: read slot low 0.40 us, "
                                               "under the 1 us minimum (worst of 2",
                                               "ds18b20 28-000000000022: read slot low 0.40 us, "
                                               "under the 1 us minimum (worst of 2"}));
}

TEST_F(OneWire, CommandBytesSkipNegativesAndSendLowEightBits) {
  sensor(",temp=25");
  owout({0xCC, 0x44});
  m.run_for(750 * kPicosPerMilli);
  // 0x1CC sends 0xCC; -2 is absent like -1.
  const auto pad = owin({0x1CC, 0xFFFFFFFE, 0xBE}, 2);
  EXPECT_EQ(pad[0] | pad[1] << 8, 25 * 16);
}

TEST_F(OneWire, NoDeviceReadsOnesAndALineHeldLowReadsZeros) {
  EXPECT_EQ(owin({0xCC, 0xBE}, 2), (std::vector<std::uint8_t>{0xFF, 0xFF}));
  EXPECT_EQ(owin({0xCC}, 0, 2), (std::vector<std::uint8_t>{0xFF, 0xEE})) << "count 0: one byte";
  const auto fault = m.nets().add_driver("short");
  m.nets().drive(kLine, fault, sim::Drive::Low);
  EXPECT_EQ(owout({}), 1u) << "a held line looks like presence";
  EXPECT_EQ(owin({0xCC, 0xBE}, 2), (std::vector<std::uint8_t>{0x00, 0x00}));
}

TEST_F(OneWire, IrqIsMaskedForTheWholeStatementAndRestored) {
  sensor();
  // A key typed as a 7.4 ms statement starts would reach the receive ring
  // within about 2.6 ms (frame plus character time-out); masked, it waits.
  const std::uint32_t insert = sym("uart0_rx_insert_idx");
  const std::uint32_t before = m.read32(insert);
  std::uint32_t midway = before;
  m.scheduler().schedule_in(5 * kPicosPerMilli, [&] { midway = m.read32(insert); });
  m.console_input("k");
  owout({0xCC, 0x4E, 1, 2, 0x7F, 0xCC, 0xCC, 0xCC});
  EXPECT_EQ(midway, before);
  m.run_for(1 * kPicosPerMilli);
  EXPECT_NE(m.read32(insert), before);
  EXPECT_EQ(m.cpsr() & 0x80, 0u) << "IRQ unmasked again";
}

TEST_F(OneWire, BadPinTouchesNothing) {
  m.nets().keep_history(kLine);
  m.write_block(kScratch, {0xCC});
  EXPECT_EQ(call("OWOUT", {24, 1, kScratch}), 0u);
  EXPECT_TRUE(m.nets().history(kLine).empty());
}

}  // namespace
}  // namespace fwtest
