// The SPI and shift statements against the devices they drive: a 25xx SPI
// EEPROM, two chained 74HC595s with LEDs, and a 74HC165 reading buttons.
#include <cstdint>
#include <string>
#include <vector>

#include "firmware_fixture.hpp"
#include "parts/eeprom25.hpp"
#include "parts/hc165.hpp"
#include "parts/hc595.hpp"
#include "parts/led.hpp"

namespace fwtest {
namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFF;
constexpr std::uint32_t kCs = 5, kSck = 6, kMosi = 7, kMiso = 8;  // P0.29, P0.4, P0.5, P0.6
constexpr std::uint32_t kOut = kScratch, kIn = kScratch + 0x100;

class SpiEeprom : public Firmware {
 protected:
  void SetUp() override {
    Firmware::SetUp();
    boot();
    m.log().set_sink([this](sim::Log::Kind k, Picos, const std::string& s) {
      if (k == sim::Log::Kind::Protocol || k == sim::Log::Kind::Contention) protocol.push_back(s);
    });
    rom = &dynamic_cast<sim::Eeprom25&>(m.attach(
        std::string("eeprom25:cs=P0.29,sck=P0.4,si=P0.5,so=") + (miso == kMosi ? "P0.5" : "P0.6")));
    m.write8(sym("SPImode"), 0);  // most significant bit first, clock resting low
  }

  void out(const std::vector<std::uint8_t>& bytes) {
    m.write_block(kOut, bytes);
    call("SPIOUT", {kCs, kMosi, kSck, static_cast<std::uint32_t>(bytes.size()), kOut});
  }
  std::vector<std::uint8_t> in(std::uint32_t b1, std::uint32_t b2, std::uint32_t b3,
                               std::uint32_t n) {
    call("SPIIN", {kCs, miso, kSck, kMosi, b1, b2, b3, n, kIn});
    return m.read_block(kIn, n);
  }
  std::uint8_t status() { return in(0x05, kNone, kNone, 1)[0]; }
  // A program's page write: WREN, WRITE, then RDSR until WIP clears.
  void write(std::uint16_t at, const std::vector<std::uint8_t>& data) {
    out({0x06});
    std::vector<std::uint8_t> cmd = {0x02, static_cast<std::uint8_t>(at >> 8),
                                     static_cast<std::uint8_t>(at)};
    for (const auto b : data) cmd.push_back(b);
    out(cmd);
    int polls = 0;
    while (status() & 1) {
      call("WAIT", {1});
      ASSERT_LT(++polls, 10) << "the write cycle never ended";
    }
    EXPECT_GE(polls, 4) << "a write cycle lasts 5 ms";
  }
  std::vector<std::uint8_t> read(std::uint16_t at, std::uint32_t n) {
    return in(0x03, at >> 8, at & 0xFF, n);
  }

  sim::Eeprom25* rom = nullptr;
  std::vector<std::string> protocol;
  std::uint32_t miso = kMiso;  // the board pin SO reaches
};

TEST_F(SpiEeprom, BlockAcrossAPageBoundaryInTwoPageWritesReadsBack) {
  const std::vector<std::uint8_t> block = {1, 2, 3, 4, 5, 6, 7, 8};
  write(0x003C, {block.begin(), block.begin() + 4});  // the end of page 0
  write(0x0040, {block.begin() + 4, block.end()});    // page 1
  EXPECT_EQ(read(0x003C, 8), block);
  EXPECT_EQ(status(), 0x00) << "WEL clears after each write cycle";
  EXPECT_TRUE(protocol.empty()) << protocol.front();
}

TEST_F(SpiEeprom, OnePageWriteWrapsWithinItsPageAndReadsWrapAtTheEnd) {
  write(0x003C, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(read(0x003C, 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(read(0x0000, 3), (std::vector<std::uint8_t>{5, 6, 0xFF}));
  write(0x7FFF, {0x5A});
  EXPECT_EQ(read(0x7FFF, 2), (std::vector<std::uint8_t>{0x5A, 5}));
}

TEST_F(SpiEeprom, TheIdleHighModesExtraClockCycleShiftsTheCommand) {
  // SPIOUT's low-high-low cycle with data out high, before the first data
  // bit, is one more rising edge: a mode 3 device takes a 1 before WREN.
  m.write8(sym("SPImode"), 2);
  out({0x06});
  m.write8(sym("SPImode"), 0);
  EXPECT_EQ(status(), 0x00) << "WEL not set";
  ASSERT_EQ(protocol.size(), 1u);
  EXPECT_NE(protocol[0].find("unknown instruction 0x83"), std::string::npos) << protocol[0];
}

// SI and SO on one net, one board pin for both: SPIIN sends the command
// from the pin, then reads it. The device drives the net only while it
// sends data; its first bit comes out as the master turns the pin round.
class SpiEepromOnePin : public SpiEeprom {
 protected:
  void SetUp() override {
    miso = kMosi;
    SpiEeprom::SetUp();
  }
};

TEST_F(SpiEepromOnePin, WritesReadsAndPollsOverOneDataPin) {
  const std::vector<std::uint8_t> block = {0x5A, 0x00, 0xFF, 0x81};
  write(0x0100, block);
  EXPECT_EQ(read(0x0100, 4), block);
  EXPECT_EQ(status(), 0x00);
  EXPECT_EQ(rom->last_command(), (std::vector<std::uint8_t>{0x05})) << "its own data not taken";
  EXPECT_TRUE(protocol.empty()) << protocol.front();
}

TEST_F(SpiEeprom, WhatTheDeviceRefusesIsReportedAndChangesNothing) {
  out({0x02, 0x00, 0x10, 0xAA});  // no WREN
  call("WAIT", {6});
  EXPECT_EQ(read(0x0010, 1)[0], 0xFF);

  out({0x06});
  out({0x02, 0x00, 0x10, 0xAA});
  EXPECT_EQ(read(0x0010, 1)[0], 0xFF) << "busy: only RDSR answers, the line floats high";
  EXPECT_EQ(status(), 0x03) << "WIP and WEL during the cycle";
  call("WAIT", {6});
  EXPECT_EQ(read(0x0010, 1)[0], 0xAA);

  m.write8(sym("SPImode"), 1);  // least significant bit first: WREN reads as 0x60
  out({0x06});
  m.write8(sym("SPImode"), 0);
  EXPECT_EQ(status(), 0x00);

  out({0x06});
  out({0x01, 0x0C});  // WRSR: BP1:BP0 = 11 protects everything
  call("WAIT", {6});
  out({0x06});
  out({0x02, 0x00, 0x20, 0x11});
  EXPECT_EQ(status() & 1, 0) << "no write cycle";
  EXPECT_EQ(read(0x0020, 1)[0], 0xFF);

  const std::string all = [&] {
    std::string s;
    for (const auto& p : protocol) s += p + "\n";
    return s;
  }();
  for (const char* what : {"WRITE without WREN", "during the write cycle",
                           "unknown instruction 0x60", "protected by BP1:BP0"})
    EXPECT_NE(all.find(what), std::string::npos) << what << " in:\n" << all;
}

class ShiftDevices : public Firmware {
 protected:
  void SetUp() override {
    Firmware::SetUp();
    boot();
  }
};

TEST_F(ShiftDevices, TwoChained595sDriveSixteenLeds) {
  // Board pins 3 (data), 4 (shift clock), 12 (latch clock); the first 595's
  // QH' feeds the second through the board net "chain".
  auto& first = dynamic_cast<sim::Hc595&>(m.attach(
      "hc595:ser=P0.21,srclk=P0.20,rclk=P0.18,qh2=chain,qa=led0,qb=led1,qc=led2,qd=led3,qe=led4,"
      "qf=led5,qg=led6,qh=led7"));
  auto& second = dynamic_cast<sim::Hc595&>(
      m.attach("hc595:ser=chain,srclk=P0.20,rclk=P0.18,qa=led8,qb=led9,qc=led10,qd=led11,qe=led12,"
               "qf=led13,qg=led14,qh=led15"));
  std::vector<sim::Led*> leds;
  for (int i = 0; i < 16; ++i)
    leds.push_back(&dynamic_cast<sim::Led&>(m.attach("led:net=led" + std::to_string(i))));
  const std::uint16_t pattern = 0xA5C3;  // LED 15 first, most significant bit first
  m.write32(kOut, pattern);
  call("SHIFTOUT", {3, 4, 1, 1, kOut, 16});
  const std::uint32_t latch = 1u << 18;
  m.write32(0xE0028008, m.read32(0xE0028008) | latch);
  m.write32(0xE0028004, latch);  // RCLK up: the latches take the stages
  m.write32(0xE002800C, latch);
  m.run_for(kPicosPerMicro);
  EXPECT_EQ(first.latch(), pattern & 0xFF);
  EXPECT_EQ(second.latch(), pattern >> 8);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(leds[i]->lit(), ((pattern >> i) & 1) != 0) << "LED " << i;
}

TEST_F(ShiftDevices, A165ReadsEightButtonsMostSignificantFirst) {
  // /PL on board pin 12, CLK on 4, QH on 3. Buttons to ground on A, C, D, H
  // with pull-ups on all eight inputs.
  auto& reg = dynamic_cast<sim::Hc165&>(m.attach(
      "hc165:pl=P0.18,clk=P0.20,qh=P0.21,a=in0,b=in1,c=in2,d=in3,e=in4,f=in5,g=in6,h=in7"));
  for (int i = 0; i < 8; ++i) {
    m.attach("pullup:in" + std::to_string(i));
    if (i == 0 || i == 2 || i == 3 || i == 7)
      m.attach("button:net=in" + std::to_string(i) + ",press=0ms-100s");
  }
  m.run_for(kPicosPerMicro);
  EXPECT_EQ(reg.inputs(), 0x72);
  const std::uint32_t pl = 1u << 18;
  m.write32(0xE0028008, m.read32(0xE0028008) | pl);
  m.write32(0xE002800C, pl);  // load
  m.write32(0xE0028004, pl);
  call("SHIFTIN", {3, 4, 0, 1, kIn, 8});
  EXPECT_EQ(m.read32(kIn), 0x72u) << "QH shows H first; sampled before each pulse";
}

}  // namespace
}  // namespace fwtest
