// The text formatter, through sprintf into RAM and printf onto the console.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "firmware_fixture.hpp"

namespace fwtest {
namespace {

// An argument is a word, or a string the test places in RAM and passes by
// address.
using Arg = std::variant<std::uint32_t, std::string>;

struct Case {
  const char* format;
  std::vector<Arg> args;
  std::string want;
};

class Formatter : public Firmware {
 protected:
  void SetUp() override {
    Firmware::SetUp();
    boot();
    m.clear_console_output();
  }

  static constexpr std::uint32_t kOut = kScratch;            // 64-byte result buffer
  static constexpr std::uint32_t kFormat = kScratch + 0x40;  // the format string
  static constexpr std::uint32_t kStrings = kScratch + 0x80;

  std::vector<std::uint32_t> words(const Case& c) {
    std::vector<std::uint32_t> out;
    std::uint32_t offset = 0x80;
    for (const auto& a : c.args) {
      if (const auto* w = std::get_if<std::uint32_t>(&a)) {
        out.push_back(*w);
      } else {
        const auto& s = std::get<std::string>(a);
        out.push_back(put_string(s, offset));
        offset += static_cast<std::uint32_t>(s.size()) + 1;
      }
    }
    return out;
  }

  // sprintf(kOut, format, args...): returns {stored text, result}.
  std::pair<std::string, std::int32_t> format(const Case& c) {
    m.write_block(kOut, std::vector<std::uint8_t>(64, 0xEE));
    put_string(c.format, 0x40);
    std::vector<std::uint32_t> args{kOut, kFormat};
    for (auto w : words(c)) args.push_back(w);
    const auto n = signed_word(call("sprintf", args));
    return {get_string(kOut, 64), n};
  }
};

TEST_F(Formatter, Conversions) {
  const std::uint32_t minus42 = static_cast<std::uint32_t>(-42);
  const Case cases[] = {
      {"", {}, ""},
      {"100%", {}, "100"},
      {"%%", {}, "%"},
      {"a%%b", {}, "a%b"},
      {"%s", {0u}, "(null)"},
      {"%5s", {std::string("abc")}, "  abc"},
      {"%-5s|", {std::string("abc")}, "abc  |"},
      {"%05s", {std::string("abc")}, "00abc"},
      {"%2s", {std::string("abcd")}, "abcd"},
      {"%c", {0u}, ""},
      {"%3c", {0u}, "   "},
      {"%c", {0x141u}, "A"},
      {"%d", {0u}, "0"},
      {"%05d", {0u}, "00000"},
      {"%-3d|", {0u}, "0  |"},
      {"%d", {0x80000000u}, "-2147483648"},
      {"%0d", {minus42}, "-42"},
      {"%05d", {minus42}, "-0042"},
      {"%5d", {minus42}, "  -42"},
      {"%-5d|", {minus42}, "-42  |"},
      {"%-05d", {minus42}, "-4200"},
      {"%-05d", {42u}, "42000"},
      {"%x", {255u}, "ff"},
      {"%X", {255u}, "FF"},
      {"%08X", {0x3Cu}, "0000003C"},
      {"%x", {0xFFFFFFFFu}, "ffffffff"},
      {"%u", {0xFFFFFFFFu}, "4294967295"},
      {"%ld", {5u}, "d"},       // length letters are swallowed, no argument taken
      {"%ld %d", {5u}, "d 5"},  // ... so the 5 goes to the next conversion
      {"%q%d", {7u}, "7"},      // any unknown conversion likewise
      {"%10d", {123u}, "       123"},
      {"%d %s %c %x", {1u, std::string("two"), 0x33u, 4u}, "1 two 3 4"},
      {"%d%d%d%d%d", {1u, 2u, 3u, 4u, 5u}, "12345"},  // arguments from the stack
  };
  for (const auto& c : cases) {
    const auto [text, n] = format(c);
    EXPECT_EQ(text, c.want) << "format \"" << c.format << "\"";
    EXPECT_EQ(n, static_cast<std::int32_t>(c.want.size())) << "format \"" << c.format << "\"";
  }
}

TEST_F(Formatter, SprintfTerminatesAndStoresNothingMore) {
  const auto [text, n] = format({"%d", {123u}, "123"});
  EXPECT_EQ(n, 3);
  EXPECT_EQ(m.read_block(kOut, 5), (std::vector<std::uint8_t>{'1', '2', '3', 0, 0xEE}));
}

TEST_F(Formatter, UnfinishedConversionStopsAtTheTerminator) {
  // Right after each format's terminator lies text that would print if the
  // walk went past it.
  for (const char* fmt : {"ab%5", "ab%-", "ab%05", "ab%"}) {
    std::vector<std::uint8_t> bytes(fmt, fmt + std::string(fmt).size());
    bytes.push_back(0);
    for (char c : std::string("dXYZ")) bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(0);
    m.write_block(kFormat, bytes);
    m.write_block(kOut, std::vector<std::uint8_t>(64, 0xEE));
    const auto n = signed_word(call("sprintf", {kOut, kFormat, 77}));
    EXPECT_EQ(get_string(kOut), "ab") << fmt;
    EXPECT_EQ(n, 2) << fmt;
  }
}

TEST_F(Formatter, PrintfSendsTheBytesUnchanged) {
  put_string("n=%d\n", 0x40);
  EXPECT_EQ(signed_word(call("printf", {kFormat, 7})), 4);
  EXPECT_TRUE(m.run_until_output("n=7\n", 10 * kPicosPerMilli));
  EXPECT_EQ(m.console_text(), "n=7\n") << "a line feed goes out alone, with no carriage return";

  m.clear_console_output();
  put_string("", 0x40);
  EXPECT_EQ(call("printf", {kFormat}), 0u);
  m.run_for(5 * kPicosPerMilli);
  EXPECT_EQ(m.console_text(), "");
}

TEST_F(Formatter, PutsAndPutchar) {
  EXPECT_EQ(call("puts", {put_string("ab")}), 98u);
  EXPECT_EQ(call("puts", {put_string("")}), 0u);
  EXPECT_EQ(call("putchar", {0x141}), 0x41u);
  EXPECT_EQ(call("puts", {put_string("\xff")}), 255u) << "bytes are unsigned";
  m.run_for(5 * kPicosPerMilli);
  EXPECT_EQ(m.console_text(), "abA\xff");
}

TEST_F(Formatter, OutputIsPacedByTheConsoleTransmitter) {
  // 19200 baud nominal (divisor 49 at 15 MHz): 10 bits are 522.67 us; each
  // character is handed over only once the transmitter is empty.
  put_string("0123456789", 0x40);
  const Picos start = m.now();
  call("printf", {kFormat});
  const double us = micros(m.now() - start);
  EXPECT_GT(us, 7 * 522.0);
  EXPECT_LT(us, 10 * 523.0);
  ASSERT_TRUE(m.run_until_output("9", 10 * kPicosPerMilli));
  const auto& out = m.console_output();
  ASSERT_EQ(out.size(), 10u);
  for (std::size_t i = 1; i < out.size(); ++i) {
    EXPECT_NEAR(micros(out[i].time - out[i - 1].time), 522.67, 1.0) << "byte " << i;
  }
}

}  // namespace
}  // namespace fwtest
