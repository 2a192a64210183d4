// The simulated wires read by an independent decoder: the statements run in
// the booted image against the parts, the nets are recorded as VCD, and
// sigrok-cli's i2c and onewire_link decoders must see what the parts logged,
// with no decoder warning but the known ones.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/sigrok.hpp"
#include "../support/temp_path.hpp"
#include "firmware_fixture.hpp"
#include "io/vcd.hpp"

namespace fwtest {
namespace {

class WireDecode : public Firmware {
 protected:
  std::filesystem::path vcd = testsupport::temp_path(
      "wire_decode_" +
      std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".vcd");
  std::vector<std::string> info, protocol;

  void SetUp() override {
    if (!testsupport::have_sigrok())
      GTEST_SKIP() << "sigrok-cli is not installed (scripts/deps.sh installs it)";
    Firmware::SetUp();
    boot();
    collect_log(info, protocol);
  }
  void TearDown() override { std::filesystem::remove(vcd); }

  // sigrok's VCD input turns the 1 ns timescale into samples: downsampling
  // by 10 gives 10 ns samples, fine enough for these edges.
  static constexpr unsigned long kDownsample = 10;
  std::string decode(const std::string& decoder, const std::string& annotations) {
    return testsupport::sigrok_decode(vcd.string(), kDownsample, decoder, annotations);
  }
  testsupport::Annotations annotations_by_class(const std::string& decoder,
                                                unsigned long sample_ns = kDownsample) {
    return testsupport::sigrok_annotations(vcd.string(), sample_ns, decoder);
  }
};

TEST_F(WireDecode, I2cDecoderReadsTheEepromTransfers) {
  m.nets().set_pull(6, sim::Pull::Up);
  m.nets().set_pull(7, sim::Pull::Up);
  m.attach("eeprom24:sda=P0.6,scl=P0.7");
  m.write32(sym("I2Cdelay"), 20);  // about 100 kHz: see README
  {
    // Board pins 8 and 9 (P0.6, P0.7), as the calls name them: so does the VCD.
    sim::VcdWriter writer(vcd.string(), m.nets(), {"pin8", "pin9"}, m.scheduler());
    m.write_block(kScratch, {0x00, 0x10, 0xC0, 0xFF, 0xEE});
    ASSERT_EQ(call("I2COUT", {8, 9, 0xA0, 5, kScratch}), 1u);
    m.run_for(6 * kPicosPerMilli);
    call("I2CIN", {8, 9, 0xA0, 0x00, 0x10, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 3, kScratch + 0x40});
  }
  EXPECT_EQ(m.read_block(kScratch + 0x40, 3), (std::vector<std::uint8_t>{0xC0, 0xFF, 0xEE}));
  const std::string out = decode("i2c:scl=pin9:sda=pin8",
                                 "i2c=start:repeat-start:stop:address-read:address-write:data-read:"
                                 "data-write:ack:nack:warnings");
  // One annotation per line: "i2c-1: Start", "i2c-1: Write", ...
  const std::vector<std::string> lines = testsupport::lines_of(out);
  std::vector<std::string> want;
  auto add = [&](std::initializer_list<const char*> items) {
    for (const char* item : items) want.push_back(std::string("i2c-1: ") + item);
  };
  add({"Start", "Write", "Address write: 50", "ACK"});
  for (const char* byte : {"00", "10", "C0", "FF", "EE"}) {
    want.push_back(std::string("i2c-1: Data write: ") + byte);
    add({"ACK"});
  }
  add({"Stop", "Start",          "Write", "Address write: 50",
       "ACK",  "Data write: 00", "ACK",   "Data write: 10",
       "ACK",  "Start repeat",   "Read",  "Address read: 50",
       "ACK",  "Data read: C0",  "ACK",   "Data read: FF",
       "ACK",  "Data read: EE",  "NACK",  "Stop"});
  EXPECT_EQ(lines, want) << out;
  // The part's own account of the same transfers (beside the timing
  // violations, which verbose mode logs as they happen).
  std::vector<std::string> transfers;
  for (const auto& line : info)
    if (line.find(" bytes at ") != std::string::npos) transfers.push_back(line);
  EXPECT_EQ(transfers, (std::vector<std::string>{"eeprom24@0x50: write 3 bytes at 0x0010",
                                                 "eeprom24@0x50: read 3 bytes at 0x0010"}));
}

TEST_F(WireDecode, OneWireLinkDecoderSeesResetPresenceAndTheBits) {
  m.nets().set_pull(5, sim::Pull::Up);
  m.attach("ds18b20:pin=P0.5,serial=0x1a2b3c,temp=23.5");
  {
    sim::VcdWriter writer(vcd.string(), m.nets(), {"P0.5"}, m.scheduler());
    call("OWIN",
         {7, 0x33, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 8, kScratch});
  }
  const auto rom = m.read_block(kScratch, 8);
  EXPECT_EQ(rom[0], 0x28);
  // The decoder samples a fixed time after each falling edge; a sensor that
  // let a 0 go at the very end of its 15 us valid time would flip under it
  // at some sample periods. 7 and 13 ns are such periods for a 15.000 us hold.
  for (const unsigned long sample_ns : {10ul, 7ul, 13ul}) {
    SCOPED_TRACE(std::to_string(sample_ns) + " ns samples");
    testsupport::Annotations seen = annotations_by_class("onewire_link", sample_ns);
    // The bits after the presence: 0x33 written, then the 64 ROM bits read.
    std::string bits;
    for (const std::string& bit : seen["bit"]) {
      EXPECT_TRUE(bit == "Bit: 0" || bit == "Bit: 1") << bit;
      bits += bit.back();
    }
    ASSERT_EQ(bits.size(), 8u + 64u);
    std::vector<std::uint8_t> bytes(9, 0);
    for (std::size_t i = 0; i < bits.size(); ++i)
      if (bits[i] == '1') bytes[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    EXPECT_EQ(bytes[0], 0x33);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 1, bytes.end()), rom);
    // The master opens each read slot with a 0.40 us low, under the decoder's
    // 1 us minimum for a slot; where the part answers 1 it adds no low of its
    // own, so the decoder complains once per 1 read, and about nothing else.
    const auto ones_read = static_cast<std::size_t>(std::count(bits.begin() + 8, bits.end(), '1'));
    EXPECT_EQ(ones_read, 16u);
    seen.erase("bit");
    EXPECT_EQ(seen,
              (testsupport::Annotations{
                  {"reset", {"Reset"}},
                  {"presence", {"Presence: true"}},
                  {"warnings", std::vector<std::string>(ones_read, "Low signal not long enough")},
                  {"overdrive", {}},
              }));
  }
}

}  // namespace
}  // namespace fwtest
