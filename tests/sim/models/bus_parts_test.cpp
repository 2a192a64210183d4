// The I2C and 1-Wire parts driven by a master written here on the host: it
// pulls the nets open-drain against pull-ups and steps simulated time to
// each edge, so every slot and clock has an exact, known length. The
// masters keep to the parts' timing rules, so no test here expects a
// protocol report.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "parts/ds1307.hpp"
#include "parts/ds18b20.hpp"
#include "parts/eeprom24.hpp"
#include "parts/onewire_target.hpp"
#include "parts/part.hpp"
#include "parts_fixture.hpp"

namespace modeltest {
namespace {

using sim::Drive;

constexpr sim::NetId kOneWire = 5, kSda = 6, kScl = 7;
constexpr Picos kUs = kPicosPerMicro;

// The helpers are public: the cases of a table call them on the fixture.
class BusParts : public PartsFixture {
 public:
  using ModelTest::run_for;
  sim::Nets::DriverId master = nets.add_driver("master");

  void SetUp() override {
    for (const sim::NetId n : {kOneWire, kSda, kScl}) nets.set_pull(n, sim::Pull::Up);
  }
  void TearDown() override {
    for (auto& part : parts) part->report_violations();
    EXPECT_EQ(count(sim::Log::Kind::Protocol), 0) << last_message();
  }

  std::string last_message() const { return messages.empty() ? "" : messages.back().text; }

  void low(sim::NetId n) { nets.drive(n, master, Drive::OpenDrainLow); }
  void release(sim::NetId n) { nets.drive(n, master, Drive::Release); }

  // --- 1-Wire, standard speed: slots of 65 us ---
  bool ow_reset() {
    low(kOneWire);
    run_for(480 * kUs);
    release(kOneWire);
    run_for(70 * kUs);
    const bool presence = !nets.level(kOneWire);
    run_for(410 * kUs);
    return presence;
  }
  void ow_write_bit(bool one) {
    low(kOneWire);
    run_for((one ? 5 : 60) * kUs);
    release(kOneWire);
    run_for((one ? 60 : 5) * kUs);
  }
  bool ow_read_bit() {
    low(kOneWire);
    run_for(2 * kUs);
    release(kOneWire);
    run_for(8 * kUs);  // sampled 10 us after the fall
    const bool bit = nets.level(kOneWire);
    run_for(55 * kUs);
    return bit;
  }
  void ow_write(std::uint8_t byte) {
    for (int i = 0; i < 8; ++i) ow_write_bit(((byte >> i) & 1) != 0);
  }

  // The standard search walk: at each bit where devices disagree, take 0
  // first and come back for 1 on a later pass. Returns the ROM codes found.
  std::vector<std::uint64_t> ow_search(std::uint8_t command) {
    std::vector<std::uint64_t> found;
    std::uint64_t rom = 0;
    int last_discrepancy = -1;
    do {
      if (!ow_reset()) break;
      ow_write(command);
      int last_zero = -1;
      for (int bit = 0; bit < 64; ++bit) {
        const bool id = ow_read_bit(), complement = ow_read_bit();
        if (id && complement) return found;  // nobody takes part
        bool take = id;
        if (id == complement) {
          take = bit < last_discrepancy ? ((rom >> bit) & 1) != 0 : bit == last_discrepancy;
          if (!take) last_zero = bit;
        }
        const std::uint64_t mask = std::uint64_t{1} << bit;
        rom = take ? rom | mask : rom & ~mask;
        ow_write_bit(take);
      }
      found.push_back(rom);
      last_discrepancy = last_zero;
    } while (last_discrepancy >= 0);
    return found;
  }

  // --- I2C at 100 kHz: 5 us half periods ---
  void i2c_start() {
    release(kSda);
    run_for(5 * kUs);
    release(kScl);
    run_for(5 * kUs);
    low(kSda);
    run_for(5 * kUs);
    low(kScl);
  }
  bool i2c_bit(bool one) {  // writes (or, released, reads) one bit
    run_for(2 * kUs);
    nets.drive(kSda, master, one ? Drive::Release : Drive::OpenDrainLow);
    run_for(3 * kUs);
    release(kScl);
    run_for(5 * kUs);
    const bool bit = nets.level(kSda);
    low(kScl);
    return bit;
  }
  bool i2c_write(std::uint8_t byte) {  // true: acknowledged
    for (int i = 7; i >= 0; --i) i2c_bit(((byte >> i) & 1) != 0);
    return !i2c_bit(true);
  }
  std::uint8_t i2c_read(bool ack) {
    std::uint8_t byte = 0;
    for (int i = 0; i < 8; ++i) byte = static_cast<std::uint8_t>(byte << 1 | i2c_bit(true));
    i2c_bit(!ack);
    return byte;
  }
  void i2c_stop() {
    run_for(2 * kUs);
    low(kSda);
    run_for(3 * kUs);
    release(kScl);
    run_for(5 * kUs);
    release(kSda);
    run_for(5 * kUs);
  }
  bool i2c_out(std::uint8_t address, const std::vector<std::uint8_t>& bytes) {
    i2c_start();
    bool acked = i2c_write(static_cast<std::uint8_t>(address << 1));
    for (const auto b : bytes) acked = acked && i2c_write(b);
    i2c_stop();
    return acked;
  }
  // Sets the register pointer, then reads `n` bytes after a repeated START.
  std::vector<std::uint8_t> i2c_in(std::uint8_t address, std::uint8_t from, unsigned n) {
    i2c_start();
    EXPECT_TRUE(i2c_write(static_cast<std::uint8_t>(address << 1)));
    EXPECT_TRUE(i2c_write(from));
    i2c_start();
    EXPECT_TRUE(i2c_write(static_cast<std::uint8_t>(address << 1 | 1)));
    std::vector<std::uint8_t> out;
    for (unsigned i = 0; i < n; ++i) out.push_back(i2c_read(i + 1 < n));
    i2c_stop();
    return out;
  }
};

std::vector<std::uint64_t> sorted(std::vector<std::uint64_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(BusParts, SearchRomFindsEverySensorOnTheLine) {
  // Serials that share long prefixes, so the walk must come back at
  // discrepancies deep in the code as well as early ones.
  const std::vector<std::vector<std::uint64_t>> lines = {
      {0x1a2b3c, 0x1a2b3d},
      {0x01, 0x03, 0x800000000002},
  };
  for (const auto& serials : lines) {
    parts.clear();
    std::vector<std::uint64_t> want;
    for (const auto s : serials) {
      want.push_back(attach<sim::Ds18b20>("ds18b20:pin=P0.5,serial=" + std::to_string(s)).rom());
    }
    const auto found = ow_search(0xF0);
    EXPECT_EQ(sorted(found), sorted(want)) << serials.size() << " sensors";
    for (const auto rom : found) {
      std::uint8_t code[8];
      for (int i = 0; i < 8; ++i) code[i] = static_cast<std::uint8_t>(rom >> (8 * i));
      EXPECT_EQ(code[0], 0x28);
      EXPECT_EQ(sim::onewire_crc8(code, 8), 0) << "a ROM code with its CRC checks to 0";
    }
  }
}

// A 0 read from the sensor: low well past the 15 us the master must sample
// by, for the sensor's hold time.
TEST_F(BusParts, ASensorHoldsAReadZeroForItsHoldTime) {
  for (const auto& [options, hold_us] :
       {std::pair<const char*, Picos>{"", 30}, {",hold=20us", 20}}) {
    parts.clear();
    attach(std::string("ds18b20:pin=P0.5") + options);
    ASSERT_TRUE(ow_reset());
    ow_write(0x33);  // Read ROM: the family code 0x28 comes first, bit 0 = 0
    nets.keep_history(kOneWire);
    nets.clear_history(kOneWire);
    EXPECT_FALSE(ow_read_bit());
    const auto& edges = nets.history(kOneWire);
    ASSERT_GE(edges.size(), 2u);
    EXPECT_EQ(edges[1].time - edges[0].time, hold_us * kUs) << options;
    nets.keep_history(kOneWire, false);
  }
}

TEST_F(BusParts, AlarmSearchFindsTheSensorsInAlarmAtTheirLastConversion) {
  auto& cool = attach<sim::Ds18b20>("ds18b20:pin=P0.5,serial=1,temp=20");
  auto& hot = attach<sim::Ds18b20>("ds18b20:pin=P0.5,serial=2,temp=30.5");
  auto& cold = attach<sim::Ds18b20>("ds18b20:pin=P0.5,serial=3,temp=10");
  const auto set_limits = [&](std::uint8_t th, std::uint8_t tl) {
    ASSERT_TRUE(ow_reset());
    ow_write(0xCC);  // Skip ROM: every sensor takes the limits
    for (const std::uint8_t b : {std::uint8_t{0x4E}, th, tl, std::uint8_t{0x7F}}) ow_write(b);
  };
  const auto convert = [&] {
    ASSERT_TRUE(ow_reset());
    ow_write(0xCC);
    ow_write(0x44);
    run_for(750 * kPicosPerMilli);
  };
  EXPECT_TRUE(ow_search(0xEC).empty()) << "no conversion yet, no alarm";
  set_limits(20, 10);  // alarmed at or above 20 C and at or below 10 C: all three
  convert();
  EXPECT_EQ(ow_search(0xEC).size(), 3u);
  // The flag is latched at each conversion: new limits alone change nothing.
  set_limits(30, 10);
  EXPECT_EQ(ow_search(0xEC).size(), 3u) << "still the flags of the last conversion";
  convert();
  EXPECT_EQ(sorted(ow_search(0xEC)), sorted({hot.rom(), cold.rom()}));
  EXPECT_EQ(ow_search(0xF0).size(), 3u) << "Search ROM still finds all";

  cool.set_temperature(21);
  hot.set_temperature(25);
  cold.set_temperature(11);
  convert();
  EXPECT_TRUE(ow_search(0xEC).empty()) << "all within their limits";
}

// The EEPROM's data is valid tAA (0.9 us here) after SCL falls; until then
// SDA shows the previous bit. A master that samples each bit 0.5 us after
// SCL falls, and ends the clock at 0.8 us, reads every bit one late (the
// acknowledge's 0 first) and is told so; one that samples at 1 us reads the
// byte.
TEST_F(BusParts, TheEepromsDataIsValidOnlyItsOutputDelayAfterSclFalls) {
  auto& rom = attach<sim::Eeprom24>("eeprom24:sda=P0.6,scl=P0.7,taa=900ns");
  ASSERT_TRUE(i2c_out(0x50, {0x00, 0x00, 0x55}));
  run_for(6 * kPicosPerMilli);
  const auto read_with = [&](Picos sample, Picos fall) {
    i2c_start();
    EXPECT_TRUE(i2c_write(0xA0));
    EXPECT_TRUE(i2c_write(0x00));
    EXPECT_TRUE(i2c_write(0x00));
    i2c_start();
    EXPECT_TRUE(i2c_write(0xA1));
    std::uint8_t byte = 0;
    for (int i = 0; i < 8; ++i) {
      run_for(sample - 100'000);
      release(kScl);
      run_for(100'000);
      byte = static_cast<std::uint8_t>(byte << 1 | nets.level(kSda));
      run_for(fall - sample);
      low(kScl);
    }
    i2c_bit(true);  // NACK
    i2c_stop();
    return byte;
  };
  EXPECT_EQ(read_with(500'000, 800'000), 0x2A);
  rom.report_violations();
  ASSERT_EQ(count(sim::Log::Kind::Protocol, "before the data was valid"), 1) << last_message();
  for (const auto& m : messages) {
    if (m.kind != sim::Log::Kind::Protocol || m.text.find("tAA") == std::string::npos) continue;
    EXPECT_EQ(m.text.substr(0, m.text.rfind(" (")),
              "eeprom24@0x50: clock over before the data was valid (tAA) 0.800 us, under the "
              "0.900 us minimum");
  }
  messages.clear();
  EXPECT_EQ(read_with(1'000'000, 1'300'000), 0x55);
  rom.report_violations();
  EXPECT_EQ(count(sim::Log::Kind::Protocol, "tAA"), 0) << last_message();
  messages.clear();  // the short clocks' tLOW and tHIGH
}

// 12-hour mode: bit 6 of the hours register, bit 5 PM, hours 1..12.
TEST_F(BusParts, CalendarClockCountsTwelveHourTime) {
  struct Case {
    std::uint8_t hours, next_hours;
    std::uint8_t date, next_date;
  };
  const Case cases[] = {
      {0x40 | 0x20 | 0x11, 0x40 | 0x12, 0x31, 0x01},         // 11 PM -> 12 AM, a new day
      {0x40 | 0x11, 0x40 | 0x20 | 0x12, 0x31, 0x31},         // 11 AM -> 12 PM
      {0x40 | 0x20 | 0x12, 0x40 | 0x20 | 0x01, 0x15, 0x15},  // 12 PM -> 1 PM
      {0x40 | 0x12, 0x40 | 0x01, 0x15, 0x15},                // 12 AM -> 1 AM
  };
  attach("ds1307:sda=P0.6,scl=P0.7");
  for (const auto& c : cases) {
    // 59:59 past the hour, Tuesday (3), the date, December 2099.
    ASSERT_TRUE(i2c_out(0x68, {0x00, 0x59, 0x59, c.hours, 3, c.date, 0x12, 0x99}));
    run_for(kPicosPerSecond);
    const bool new_day = c.next_date != c.date;
    const std::vector<std::uint8_t> want = {0x00,
                                            0x00,
                                            c.next_hours,
                                            static_cast<std::uint8_t>(new_day ? 4 : 3),
                                            c.next_date,
                                            static_cast<std::uint8_t>(new_day ? 0x01 : 0x12),
                                            static_cast<std::uint8_t>(new_day ? 0x00 : 0x99)};
    EXPECT_EQ(i2c_in(0x68, 0x00, 7), want) << "hours register " << int{c.hours};
  }
}

TEST_F(BusParts, CalendarClockHaltsKeepsItsRamAndWrapsItsPointer) {
  auto& rtc = attach<sim::Ds1307>("ds1307:sda=P0.6,scl=P0.7,start=2024-05-01T12:00:00,halt=1");
  std::vector<std::uint8_t> ram(56);
  for (unsigned i = 0; i < ram.size(); ++i) ram[i] = static_cast<std::uint8_t>(0xA5 ^ i);
  std::vector<std::uint8_t> write = {0x08};
  write.insert(write.end(), ram.begin(), ram.end());
  ASSERT_TRUE(i2c_out(0x68, write));

  run_for(5 * kPicosPerSecond);
  EXPECT_EQ(rtc.reg(0), 0x80) << "halted: still 00 s, the halt bit set";
  ASSERT_TRUE(i2c_out(0x68, {0x00, 0x00}));  // clear the halt bit
  run_for(3 * kPicosPerSecond);
  EXPECT_EQ(rtc.reg(0), 0x03);
  EXPECT_EQ(rtc.reg(2), 0x12);

  // The whole RAM, then on past 0x3F into the seconds and minutes.
  auto read = i2c_in(0x68, 0x08, 58);
  EXPECT_EQ(std::vector<std::uint8_t>(read.begin(), read.begin() + 56), ram);
  EXPECT_EQ(read[56], 0x03);
  EXPECT_EQ(read[57], 0x00);
}

// Parts that wait on the scheduler must take their events with them when
// they go; under the sanitizers a left-over one is a use after free.
TEST_F(BusParts, APartDestroyedMidOperationLeavesNoEvent) {
  struct Case {
    const char* spec;
    void (*begin)(BusParts&);
  };
  const Case cases[] = {
      {"eeprom24:sda=P0.6,scl=P0.7",
       [](BusParts& t) {
         ASSERT_TRUE(t.i2c_out(0x50, {0x00, 0x10, 0x42}));
       }},  // write cycle
      {"ds18b20:pin=P0.5",
       [](BusParts& t) {  // conversion
         ASSERT_TRUE(t.ow_reset());
         t.ow_write(0xCC);
         t.ow_write(0x44);
       }},
      {"ds18b20:pin=P0.5",
       [](BusParts& t) {  // presence pulse due
         t.low(kOneWire);
         t.run_for(480 * kUs);
         t.release(kOneWire);
         t.run_for(10 * kUs);
       }},
      {"ds18b20:pin=P0.5",
       [](BusParts& t) {  // holding a 0 in a read slot
         ASSERT_TRUE(t.ow_reset());
         t.ow_write(0x33);  // Read ROM: family code 0x28, bit 0 a 0
         t.low(kOneWire);
         t.run_for(2 * kUs);
         t.release(kOneWire);
       }},
  };
  for (const auto& c : cases) {
    attach(c.spec);
    c.begin(*this);
    EXPECT_NE(sched.next_time(), sim::kNever) << c.spec << ": mid-operation";
    parts.clear();
    EXPECT_EQ(sched.next_time(), sim::kNever) << c.spec;
    run_for(kPicosPerSecond);
    release(kOneWire);
    EXPECT_TRUE(nets.level(kOneWire) && nets.level(kSda)) << c.spec << ": lines let go";
  }
}

TEST_F(BusParts, AWriteCycleCutShortByTheEndOfTheRunStillReachesTheFile) {
  const std::string file = ::testing::TempDir() + "bus_parts_cut_short.eeprom";
  std::remove(file.c_str());
  attach("eeprom24:sda=P0.6,scl=P0.7,size=24c02,file=" + file);
  ASSERT_TRUE(i2c_out(0x50, {0x07, 0x42}));
  parts.clear();  // 15 us into the 5 ms cycle
  auto& again = attach<sim::Eeprom24>("eeprom24:sda=P0.6,scl=P0.7,size=24c02,file=" + file);
  EXPECT_EQ(again.content()[7], 0x42);
  std::remove(file.c_str());
}

}  // namespace
}  // namespace modeltest
