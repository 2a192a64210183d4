// The clocked parts driven from their wires by a test master: the 25xx
// EEPROM's address widths, status register, write protection and content
// file; the 595's output enable and clear; the 165's clock inhibit.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../../support/temp_path.hpp"
#include "parts/eeprom25.hpp"
#include "parts/hc165.hpp"
#include "parts/hc595.hpp"
#include "parts/part.hpp"
#include "parts_fixture.hpp"

namespace modeltest {
namespace {

using sim::Drive;

constexpr unsigned kCs = 0, kSck = 1, kSi = 2, kSo = 3, kWp = 4;
constexpr Picos kHalf = kPicosPerMicro;  // a 500 kHz clock

class Parts : public PartsFixture {
 protected:
  sim::Nets::DriverId master = nets.add_driver("master");

  void set(unsigned net, bool high) {
    nets.drive(net, master, high ? Drive::High : Drive::Low);
    run_for(kHalf);
  }
  // A mode 0 transfer (mode 3 with `idle_high`): each bit on SI while SCK
  // is low, sampled by the device on the rising edge; SO read just before it.
  std::vector<std::uint8_t> transfer(const std::vector<std::uint8_t>& out, std::size_t read = 0,
                                     bool idle_high = false) {
    std::vector<std::uint8_t> in;
    set(kSck, idle_high);
    set(kCs, false);
    std::vector<std::uint8_t> bytes = out;
    bytes.resize(out.size() + read, 0);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      std::uint8_t got = 0;
      for (int bit = 7; bit >= 0; --bit) {
        if (idle_high) set(kSck, false);
        set(kSi, (bytes[i] >> bit) & 1);
        got = static_cast<std::uint8_t>(got << 1 | nets.level(kSo));
        set(kSck, true);
        if (!idle_high) set(kSck, false);
      }
      if (i >= out.size()) in.push_back(got);
    }
    set(kCs, true);
    return in;
  }
  void write_enable() { transfer({0x06}); }
  void settle() { run_for(6 * kPicosPerMilli); }
};

TEST_F(Parts, EepromAddressWidthsOfTheSmallestAndLargestSizes) {
  struct Case {
    std::string size;
    std::vector<std::uint8_t> write, read;  // instruction and address bytes
    unsigned at;
  };
  const Case cases[] = {
      {"25lc040", {0x0A, 0x34}, {0x0B, 0x34}, 0x134},  // A8 in bit 3 of the instruction
      {"25lc256", {0x02, 0x12, 0x34}, {0x03, 0x12, 0x34}, 0x1234},
      {"25lc1024", {0x02, 0x01, 0x23, 0x45}, {0x03, 0x01, 0x23, 0x45}, 0x12345},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    auto& rom = attach<sim::Eeprom25>("eeprom25:cs=P0.0,sck=P0.1,si=P0.2,so=P0.3,size=" + c.size);
    write_enable();
    auto cmd = c.write;
    cmd.push_back(0x5A);
    transfer(cmd);
    settle();
    EXPECT_EQ(rom.content().at(c.at), 0x5A);
    EXPECT_EQ(transfer(c.read, 1), std::vector<std::uint8_t>{0x5A});
    parts.clear();
  }
  EXPECT_EQ(count(sim::Log::Kind::Protocol), 0);
}

TEST_F(Parts, EepromAnswersMode3AsMode0) {
  auto& rom = attach<sim::Eeprom25>("eeprom25:cs=P0.0,sck=P0.1,si=P0.2,so=P0.3");
  transfer({0x06}, 0, true);
  transfer({0x02, 0x00, 0x40, 0x81, 0x42}, 0, true);
  settle();
  EXPECT_EQ(rom.content()[0x40], 0x81);
  EXPECT_EQ(transfer({0x03, 0x00, 0x40}, 2, true), (std::vector<std::uint8_t>{0x81, 0x42}));
  EXPECT_EQ(transfer({0x03, 0x00, 0x41}, 1), std::vector<std::uint8_t>{0x42});
  EXPECT_EQ(count(sim::Log::Kind::Protocol), 0);
}

TEST_F(Parts, EepromStatusRegisterProtectsBlocksAndWpenWithWp) {
  auto& rom = attach<sim::Eeprom25>("eeprom25:cs=P0.0,sck=P0.1,si=P0.2,so=P0.3,wp=P0.4");
  set(kWp, true);
  write_enable();
  EXPECT_EQ(transfer({0x05}, 2), (std::vector<std::uint8_t>{0x02, 0x02})) << "RDSR repeats";
  transfer({0x01, 0x84});  // WPEN, BP = 01: the upper quarter
  EXPECT_EQ(transfer({0x05}, 1)[0] & 0x01, 1) << "WIP during the status write";
  settle();
  EXPECT_EQ(transfer({0x05}, 1)[0], 0x84);
  write_enable();
  transfer({0x02, 0x60, 0x00, 0x11});  // 0x6000: in the upper quarter of 32 KB
  write_enable();
  transfer({0x02, 0x5F, 0xFF, 0x22});  // just below it
  settle();
  EXPECT_EQ(rom.content()[0x6000], 0xFF);
  EXPECT_EQ(rom.content()[0x5FFF], 0x22);
  set(kWp, false);  // hardware protection of the status register
  write_enable();
  transfer({0x01, 0x00});
  settle();
  EXPECT_EQ(rom.status(), 0x86) << "refused, WEL still set";
  EXPECT_EQ(count(sim::Log::Kind::Protocol, "protected"), 2);
}

TEST_F(Parts, EepromKeepsItsContentInItsFile) {
  const auto path = testsupport::temp_path("spi_parts_eeprom25.bin");
  std::filesystem::remove(path);
  const std::string spec =
      "eeprom25:cs=P0.0,sck=P0.1,si=P0.2,so=P0.3,size=25lc080,file=" + path.string();
  attach<sim::Eeprom25>(spec);
  write_enable();
  transfer({0x02, 0x03, 0xFE, 0xAB, 0xCD});
  settle();
  parts.clear();
  EXPECT_EQ(std::filesystem::file_size(path), 1024u);
  auto& again = attach<sim::Eeprom25>(spec);
  EXPECT_EQ(again.content()[0x3FE], 0xAB);
  EXPECT_EQ(again.content()[0x3FF], 0xCD);
  std::filesystem::remove(path);
}

TEST_F(Parts, EepromReportsAMasterInMode1AndIgnoresTheCommand) {
  auto& rom = attach<sim::Eeprom25>("eeprom25:cs=P0.0,sck=P0.1,si=P0.2,so=P0.3");
  set(kSck, false);
  set(kCs, false);
  for (int bit = 7; bit >= 0; --bit) {  // data changes after the rising edge
    set(kSck, true);
    set(kSi, (0x06 >> bit) & 1);
    set(kSck, false);
  }
  set(kCs, true);
  EXPECT_EQ(rom.status(), 0x00);
  EXPECT_EQ(count(sim::Log::Kind::Protocol, "not in SPI mode 0 or 3"), 1);
}

TEST_F(Parts, EepromOnOneDataNetFightsOnlyAMasterThatKeepsDriving) {
  auto& rom = attach<sim::Eeprom25>("eeprom25:cs=P0.0,sck=P0.1,si=P0.2,so=P0.2");
  nets.set_pull(kSi, sim::Pull::Up);
  write_enable();
  EXPECT_EQ(rom.status(), 0x02);
  // RDSR, the master turning the pin round after the instruction's last
  // falling edge: the device's first bit waits for it.
  set(kSck, false);
  set(kCs, false);
  for (int bit = 7; bit >= 0; --bit) {
    set(kSi, (0x05 >> bit) & 1);
    set(kSck, true);
    set(kSck, false);
  }
  EXPECT_TRUE(nets.level(kSi)) << "the master still drives its last bit, 1";
  nets.drive(kSi, master, Drive::Release);
  run_for(kHalf);
  std::uint8_t got = 0;
  for (int bit = 7; bit >= 0; --bit) {
    got = static_cast<std::uint8_t>(got << 1 | nets.level(kSi));
    set(kSck, true);
    set(kSck, false);
  }
  set(kCs, true);
  EXPECT_EQ(got, 0x02);
  EXPECT_FALSE(nets.driven(kSi)) << "released with CS";
  EXPECT_EQ(count(sim::Log::Kind::Contention), 0);
  // A master that drives on through the data: the device's bits fight it.
  transfer({0x05}, 1);
  EXPECT_GE(count(sim::Log::Kind::Contention), 1);
}

TEST_F(Parts, ShiftRegisterOutputEnableAndClear) {
  // SER P0.0, SRCLK P0.1, RCLK P0.2, /OE P0.3, /SRCLR P0.4, QA on P0.5.
  auto& sr = attach<sim::Hc595>("hc595:ser=P0.0,srclk=P0.1,rclk=P0.2,oe=P0.3,srclr=P0.4,qa=P0.5");
  set(1, false);
  set(2, false);
  set(3, false);
  set(4, true);
  set(0, true);
  set(1, true);  // shift a 1 in
  set(1, false);
  set(2, true);  // latch
  EXPECT_TRUE(nets.level(5));
  EXPECT_TRUE(nets.driven(5));
  EXPECT_EQ(sr.get("latch"), sim::PartValue{1.0});
  set(3, true);
  EXPECT_FALSE(nets.driven(5)) << "/OE high: the outputs float";
  EXPECT_EQ(sr.get("enabled"), sim::PartValue{false});
  set(3, false);
  set(4, false);
  EXPECT_EQ(sr.stages(), 0);
  set(1, true);  // held clear: no shift
  EXPECT_EQ(sr.stages(), 0);
  EXPECT_EQ(sr.latch(), 1) << "the latch keeps what it took";
}

TEST_F(Parts, ShiftRegisterWithTiedClocksLatchesOneClockBehind) {
  // SRCLK and RCLK both on P0.1: each rising edge latches the stages as
  // they were before that edge's shift.
  auto& sr = attach<sim::Hc595>("hc595:ser=P0.0,srclk=P0.1,rclk=P0.1,qa=P0.5,qb=P0.6");
  set(1, false);
  const std::uint8_t byte = 0xB2;
  std::uint8_t before = 0;
  for (int bit = 7; bit >= 0; --bit) {
    set(0, (byte >> bit) & 1);
    set(1, true);
    EXPECT_EQ(sr.latch(), before) << "edge " << 8 - bit;
    before = sr.stages();
    set(1, false);
  }
  EXPECT_EQ(sr.stages(), byte);
  EXPECT_EQ(sr.latch(), byte >> 1);
  set(1, true);  // one more clock shows the byte
  EXPECT_EQ(sr.latch(), byte);
  EXPECT_FALSE(nets.level(5));
  EXPECT_TRUE(nets.level(6));
}

TEST_F(Parts, ParallelInRegisterClockInhibitAndSerialIn) {
  // /PL P0.0, CLK P0.1, CLK INH P0.2, SER P0.3, QH P0.4.
  auto& pi = attach<sim::Hc165>("hc165:pl=P0.0,clk=P0.1,clkinh=P0.2,ser=P0.3,qh=P0.4,value=0x80");
  set(1, true);
  set(2, true);
  set(3, true);
  set(0, false);
  set(0, true);
  EXPECT_TRUE(nets.level(4)) << "after a load QH shows H";
  set(1, false);  // inhibited: clock edges do nothing
  set(1, true);
  EXPECT_EQ(pi.stages(), 0x80);
  set(1, false);
  set(2, false);
  set(1, true);  // shifts: H takes G (0), A takes SER (1)
  EXPECT_EQ(pi.stages(), 0x01);
  EXPECT_FALSE(nets.level(4));
}

}  // namespace
}  // namespace modeltest
