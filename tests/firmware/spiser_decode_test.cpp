// The SPI and serial wires read by an independent decoder: the statements
// run in the booted image against the parts, the nets are recorded as VCD,
// and sigrok-cli's spi and uart decoders must see what the parts saw, with
// no decoder warning.
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../support/sigrok.hpp"
#include "../support/temp_path.hpp"
#include "firmware_fixture.hpp"
#include "io/vcd.hpp"
#include "parts/eeprom25.hpp"
#include "parts/serial.hpp"

namespace fwtest {
namespace {

// Data annotations ("06", "48") -> the bytes.
std::vector<std::uint8_t> bytes_of(const std::vector<std::string>& data) {
  std::vector<std::uint8_t> bytes;
  for (const std::string& text : data) {
    unsigned v = 0;
    char rest = 0;
    EXPECT_TRUE(text.size() == 2 && std::sscanf(text.c_str(), "%2x%c", &v, &rest) == 1) << text;
    bytes.push_back(static_cast<std::uint8_t>(v));
  }
  return bytes;
}

class SpiSerialDecode : public Firmware {
 protected:
  std::filesystem::path vcd = testsupport::temp_path(
      "spiser_decode_" +
      std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".vcd");

  void SetUp() override {
    if (!testsupport::have_sigrok())
      GTEST_SKIP() << "sigrok-cli is not installed (scripts/deps.sh installs it)";
    Firmware::SetUp();
    boot();
  }
  void TearDown() override { std::filesystem::remove(vcd); }

  testsupport::Annotations decode(const std::string& decoder,
                                  const std::vector<std::string>& classes,
                                  unsigned long downsample) {
    return testsupport::sigrok_annotations(vcd.string(), downsample, decoder, classes);
  }
};

TEST_F(SpiSerialDecode, SpiDecoderSeesWhatTheEepromTookInEveryMode) {
  // Board pins 5 (CS, P0.29), 6 (SCK, P0.4), 7 (SI, P0.5). The idle-high
  // modes are CPOL 1 with sampling on the rising, trailing edge (CPHA 1);
  // bit 0 of SPImode orders the bits, and the device reads most significant
  // first whatever the master meant.
  auto& rom = dynamic_cast<sim::Eeprom25&>(m.attach("eeprom25:cs=P0.29,sck=P0.4,si=P0.5,so=P0.6"));
  m.log().set_sink([](sim::Log::Kind, Picos, const std::string&) {});
  for (int mode = 0; mode < 4; ++mode) {
    SCOPED_TRACE("SPImode " + std::to_string(mode));
    m.write8(sym("SPImode"), static_cast<std::uint8_t>(mode));
    call("SPIOUT", {5, 7, 6, 0, kScratch});  // lines at rest for this mode
    {
      // Traced by board pin: the decoder takes the channels by those names.
      sim::VcdWriter writer(vcd.string(), m.nets(), {"pin5", "pin6", "pin7"}, m.scheduler());
      m.write_block(kScratch, {0x02, 0x12, 0x34, 0xA5, 0x0F});
      call("SPIOUT", {5, 7, 6, 5, kScratch});
      m.run_for(kPicosPerMicro);
    }
    const int cpol = (mode >> 1) & 1;
    testsupport::Annotations decoded =
        decode("spi:clk=pin6:mosi=pin7:cs=pin5:cpol=" + std::to_string(cpol) +
                   ":cpha=" + std::to_string(cpol) + ":bitorder=msb-first",
               {"mosi-data", "warnings"}, 10);
    const auto seen = bytes_of(decoded["mosi-data"]);
    EXPECT_EQ(seen, rom.last_command());
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_EQ(decoded["warnings"], std::vector<std::string>{});
  }
}

TEST_F(SpiSerialDecode, UartDecoderSeesWhatThePeerReceivedAtEveryRateInBothLogics) {
  struct Case {
    int baud, posTrue;
  };
  const Case cases[] = {{300, 1}, {300, 0}, {9600, 1}, {9600, 0}, {115200, 1}, {115200, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.baud) + (c.posTrue ? " true" : " inverted"));
    m.write32(0xE0028008, m.read32(0xE0028008) & ~(1u << 21));
    m.nets().set_idle_level(21, c.posTrue != 0);
    auto& peer = dynamic_cast<sim::SerialPeer&>(m.attach(
        "serial:rx=P0.21,baud=" + std::to_string(c.baud) + (c.posTrue ? "" : ",invert=1")));
    {
      sim::VcdWriter writer(vcd.string(), m.nets(), {"P0.21"}, m.scheduler());
      m.write_block(kScratch, {'H', 0x00, 0xFF, 0x5A});
      call("SEROUT", {3, static_cast<std::uint32_t>(c.baud), static_cast<std::uint32_t>(c.posTrue),
                      4, kScratch});
      m.run_for(2 * 10 * kPicosPerSecond / c.baud);
    }
    testsupport::Annotations decoded =
        decode("uart:rx=P0_21:baudrate=" + std::to_string(c.baud) +
                   ":invert_rx=" + (c.posTrue ? "no" : "yes"),
               {"rx-data", "rx-warnings", "rx-break"}, c.baud == 300 ? 1000 : 10);
    const auto seen = bytes_of(decoded["rx-data"]);
    const std::string& got = peer.received();
    EXPECT_EQ(seen, std::vector<std::uint8_t>(got.begin(), got.end()));
    EXPECT_EQ(got, std::string("H\0\xFF\x5A", 4));
    EXPECT_EQ(decoded["rx-warnings"], std::vector<std::string>{});
    EXPECT_EQ(decoded["rx-break"], std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace fwtest
