// The SPI statements on the wire: chip select and clock edges in order with
// the data-out level at each rising clock edge, the bytes on data out, and
// the bytes read from a slave that shifts its output on the falling clock
// edge, in every SPImode.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware_fixture.hpp"
#include "wire.hpp"

namespace fwtest {
namespace {

constexpr int kCs = 5, kClk = 6, kMosi = 7, kMiso = 8;  // P0.29, P0.4, P0.5, P0.6
constexpr std::uint32_t kList = kScratch;
constexpr std::uint32_t kIODIR = 0xE0028008;
constexpr std::uint32_t kNone = 0xFFFFFFFF;  // -1: no chip select / no data out / absent

bool lsb_first(int mode) {
  return (mode & 1) != 0;
}
bool idle_high(int mode) {
  return (mode & 2) != 0;
}

// Expected log tokens for data bits clocked from a low clock.
std::string pulses(const std::vector<bool>& bits) {
  std::string s;
  for (const bool b : bits) s += std::string("^") + (b ? "1" : "0") + " v ";
  return s;
}

class Spi : public Firmware {
 protected:
  void SetUp() override {
    Firmware::SetUp();
    boot();
    cs = port_pin(m, kCs);
    clk = port_pin(m, kClk);
    mosi = port_pin(m, kMosi);
    miso = port_pin(m, kMiso);
  }

  // Sets SPImode and leaves the lines as a finished transfer in that mode
  // does: chip select high, the clock at its resting level.
  void use_mode(int mode) {
    m.write8(sym("SPImode"), static_cast<std::uint8_t>(mode));
    call("SPIOUT", {kCs, kMosi, kClk, 0, kList});
  }

  // Chip-select and clock edges in time order: S/s chip select falls/rises,
  // ^b the clock rises with data out at b, v the clock falls.
  std::string log(const Trace& c, const Trace& k, const Trace& d) {
    struct Token {
      Picos t;
      std::string s;
    };
    std::vector<Token> tokens;
    for (const auto& e : c.edges()) tokens.push_back({e.time, e.level ? "s" : "S"});
    for (const auto& e : k.edges())
      tokens.push_back(
          {e.time, e.level ? std::string("^") + (d.level_at(e.time) ? "1" : "0") : "v"});
    std::stable_sort(tokens.begin(), tokens.end(),
                     [](const Token& a, const Token& b) { return a.t < b.t; });
    std::string s;
    for (const auto& t : tokens) s += t.s + " ";
    return s;
  }

  // Data out at each falling clock edge, as bytes in the mode's bit order.
  std::vector<std::uint8_t> sent(const Trace& k, const Trace& d, int mode) {
    return bytes_of_bits(sample_at(k, false, d), lsb_first(mode));
  }

  void expect_lines_at_rest(int mode) {
    EXPECT_TRUE(m.nets().level(cs)) << "chip select released";
    EXPECT_EQ(m.nets().level(clk), idle_high(mode)) << "clock at its resting level";
    const std::uint32_t dir = m.read32(kIODIR);
    EXPECT_TRUE((dir >> cs) & (dir >> clk) & (dir >> mosi) & 1u) << "outputs stay outputs";
    EXPECT_FALSE((dir >> miso) & 1u) << "data in stays an input";
  }

  unsigned cs = 0, clk = 0, mosi = 0, miso = 0;
};

TEST_F(Spi, OutEdgesInEveryModeWithAndWithoutChipSelect) {
  struct Case {
    int mode;
    std::uint32_t cspin;
    std::vector<std::uint8_t> bytes;
    std::string wire;
  };
  const Case cases[] = {
      {1, kCs, {0x01}, "S " + pulses(bits_of(0x01, 8, true)) + "s "},
      {0, kCs, {0x01}, "S " + pulses(bits_of(0x01, 8, false)) + "s "},
      {0, kCs, {0xA5, 0x3C}, "S " + pulses(bits_of_bytes({0xA5, 0x3C}, false)) + "s "},
      {1, kCs, {}, "S s "},  // no clock edge at all
      {3, kCs, {}, "S v ^1 v ^1 s "},
      {2, kCs, {0x80}, "S v ^1 v " + pulses(bits_of(0x80, 8, false)) + "^0 s "},
      {3, kCs, {0x01}, "S v ^1 v " + pulses(bits_of(0x01, 8, true)) + "^0 s "},
      {1, kNone, {0x01}, pulses(bits_of(0x01, 8, true))},  // chip select never touched
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("SPImode " + std::to_string(c.mode) + ", " + std::to_string(c.bytes.size()) +
                 " bytes, cspin " + std::to_string(static_cast<std::int32_t>(c.cspin)));
    use_mode(c.mode);
    m.write_block(kList, c.bytes);
    const std::uint32_t dir_before = m.read32(kIODIR);
    const Trace tc(m, cs), tk(m, clk), td(m, mosi);
    call("SPIOUT", {c.cspin, kMosi, kClk, static_cast<std::uint32_t>(c.bytes.size()), kList});
    EXPECT_EQ(log(tc, tk, td), c.wire);
    expect_lines_at_rest(c.mode);
    EXPECT_EQ(m.read32(kIODIR), dir_before) << "SPIOUT leaves every direction as it was";
  }
}

TEST_F(Spi, InSendsOnlyThePresentPrefixBytesThenReadsInEveryMode) {
  const std::vector<std::uint8_t> reply = {0xA1, 0x3C};
  for (int mode = 0; mode < 4; ++mode) {
    SCOPED_TRACE("SPImode " + std::to_string(mode));
    use_mode(mode);
    const Trace tk(m, clk), td(m, mosi);
    {
      const BitSource slave(m, clk, false, miso, bits_of_bytes(reply, lsb_first(mode)), 8);
      call("SPIIN", {kCs, kMiso, kClk, kMosi, kNone, 0x05, 0xFFFFFF80, 2, kList});
    }
    EXPECT_EQ(m.read_block(kList, 2), reply);
    const auto out = sent(tk, td, mode);
    ASSERT_EQ(out.size(), 3u) << "one prefix byte, two read";
    EXPECT_EQ(out[0], 0x05);
    expect_lines_at_rest(mode);
    if (idle_high(mode)) {
      EXPECT_EQ(tk.times(true).size(), 24u) << "the first pulse shows no rising edge, the end one";
    }
  }
}

TEST_F(Spi, InWithoutDataOutStillClocksThePrefix) {
  use_mode(1);
  const Trace tk(m, clk), td(m, mosi);
  {
    const BitSource slave(m, clk, false, miso, bits_of(0x5A, 8, true), 8);
    call("SPIIN", {kCs, kMiso, kClk, kNone, 0x03, kNone, kNone, 1, kList});
  }
  EXPECT_EQ(tk.times(false).size(), 16u);
  EXPECT_TRUE(td.edges().empty());
  EXPECT_EQ(m.read8(kList), 0x5A);
}

TEST_F(Spi, InOnOnePinDrivesThePrefixThenListens) {
  // The prefix ends on a 0 bit; the line, released for the read, floats high.
  use_mode(0);
  const Trace tk(m, clk), td(m, mosi);
  call("SPIIN", {kCs, kMosi, kClk, kMosi, 0x9A, kNone, kNone, 1, kList});
  EXPECT_EQ(bytes_of_bits(sample_at(tk, false, td), false),
            (std::vector<std::uint8_t>{0x9A, 0xFF}));
  EXPECT_EQ(m.read8(kList), 0xFF);
  EXPECT_FALSE((m.read32(kIODIR) >> mosi) & 1u) << "the shared pin ends an input";
}

TEST_F(Spi, BiSendsOut1Out2ThenOut3AndStoresWhatCameBack) {
  const std::vector<std::uint8_t> reply = {0x10, 0x20, 0x30, 0x40, 0x50};
  struct Case {
    int mode;
    std::uint32_t out1;
    std::vector<std::uint8_t> wire;
  };
  const Case cases[] = {
      {0, 0x11, {0x11, 0x22, 0x33, 0x33, 0x33}},
      {1, 0x11, {0x11, 0x22, 0x33, 0x33, 0x33}},
      {2, kNone, {0xFF, 0x22, 0x33, 0x33, 0x33}},  // never skipped: -1 sends 0xFF
      {3, 0x11, {0x11, 0x22, 0x33, 0x33, 0x33}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("SPImode " + std::to_string(c.mode));
    use_mode(c.mode);
    const Trace tk(m, clk), td(m, mosi);
    {
      const BitSource slave(m, clk, false, miso, bits_of_bytes(reply, lsb_first(c.mode)));
      call("SPIBI", {kCs, kMiso, kClk, kMosi, c.out1, 0x122, 0x33, 5, kList});
    }
    EXPECT_EQ(sent(tk, td, c.mode), c.wire);
    EXPECT_EQ(m.read_block(kList, 5), reply);
    expect_lines_at_rest(c.mode);
  }
}

TEST_F(Spi, CountZeroStillTransfersAndStoresOneByte) {
  use_mode(1);
  for (const char* statement : {"SPIIN", "SPIBI"}) {
    SCOPED_TRACE(statement);
    m.write_block(kList, {0xEE, 0xEE});
    const Trace tk(m, clk);
    {
      const BitSource slave(m, clk, false, miso, bits_of(0x42, 8, true));
      call(statement, {kCs, kMiso, kClk, kMosi, kNone, kNone, kNone, 0, kList});
    }
    EXPECT_EQ(m.read_block(kList, 2), (std::vector<std::uint8_t>{0x42, 0xEE}));
    EXPECT_EQ(tk.times(false).size(), 8u);
  }
}

}  // namespace
}  // namespace fwtest
