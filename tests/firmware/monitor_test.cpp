// The memory monitor on the console: keys typed at the console's baud rate
// while getline or breakpoint runs, and the text the console sends back.
#include <cstdint>
#include <cstdio>
#include <string>

#include "firmware_fixture.hpp"

namespace fwtest {
namespace {

const std::string kTruncated = "-WARNING Line truncated";
const std::string kRefused = "-WARNING No memory there\n";

class Monitor : public Firmware {
 protected:
  static constexpr std::uint32_t kBuffer = kScratch;  // 256 bytes for getline

  void SetUp() override {
    Firmware::SetUp();
    boot();
    m.clear_console_output();
  }

  // Lets the transmitter finish what the routine handed it: runs until the
  // console has been quiet for two character times.
  void drain_output() {
    std::size_t seen;
    do {
      seen = m.console_output().size();
      m.run_for(kPicosPerMilli + kPicosPerMilli / 10);
    } while (m.console_output().size() != seen);
  }

  // A run may end at any instruction, also between the walkthrough's loads of
  // the receive buffer's two indices; a routine called from there takes the
  // keys behind its back. The walkthrough polls without end: stop it where
  // it is about to poll again.
  void to_safe_point() { ASSERT_TRUE(m.run_to("uart0Getch", kPicosPerMilli)); }

  // Types `keys`, then reads one line into scratch RAM: its length. The
  // walkthrough reads keys too whenever it runs, so a second line must be
  // read before the output is drained.
  std::int32_t read_line(const std::string& keys, std::uint32_t max_len = 256, bool drain = true) {
    if (!keys.empty()) to_safe_point();  // no keys: the rest of the last ones stay put
    m.console_input(keys);
    const auto n = signed_word(call("getline", {kBuffer, max_len}));
    if (drain) drain_output();
    return n;
  }

  // Types `keys` and runs the monitor until it returns; the console's text.
  std::string session(const std::string& keys) {
    to_safe_point();
    m.console_input(keys);
    call("breakpoint");
    drain_output();
    return m.console_text();
  }

  // The dump line of the eight words from `addr`, as the board has them now.
  std::string dump_of(std::uint32_t addr) {
    std::string s;
    char word[16];
    for (std::uint32_t i = 0; i < 8; ++i) {
      std::snprintf(word, sizeof word, "%08X ", m.read32(addr + 4 * i));
      s += word;
    }
    return s + "\n";
  }
};

struct LineCase {
  const char* what;
  std::string keys;
  std::string stored;
  std::string echo;
};

TEST_F(Monitor, GetlineEditsStoresAndEchoes) {
  const std::string a255(255, 'a');
  const std::string b256 = std::string(255, 'b') + "c";
  const LineCase cases[] = {
      {"backspace steps back", "ab\bc\r", "ac", "ac\n"},
      {"backspace on an empty line", "\b\bx\n", "x", "x\n"},
      {"tab becomes a space, delete is a character", "a\tb\x7f\r", "a b\x7f", "a b\x7f\n"},
      {"empty line echoes a bare line feed", "\r", "", "\n"},
      {"255 characters stay whole", a255 + "\r", a255, a255 + "\n"},
      {"the 256th is dropped, with the warning before the echo", b256 + "\r", std::string(255, 'b'),
       kTruncated + std::string(255, 'b') + "\n"},
      {"later characters overwrite the last position, then the terminator does",
       std::string(254, 'b') + "xyz\r", std::string(254, 'b') + "x",
       kTruncated + std::string(254, 'b') + "x\n"},
      {"the warning stays once set", b256 + "\b\b\r", std::string(253, 'b'),
       kTruncated + std::string(253, 'b') + "\n"},
      {"@ line is not echoed", "@40000000\r", "@40000000", ""},
      {": line is not echoed", ":x\r", ":x", ""},
      {"! line is not echoed", "!x\r", "!x", ""},
      {"^ line is not echoed", "^x\r", "^x", ""},
      {"quote line is not echoed", "\"x\r", "\"x", ""},
  };
  for (const auto& c : cases) {
    m.clear_console_output();
    EXPECT_EQ(read_line(c.keys), static_cast<std::int32_t>(c.stored.size())) << c.what;
    EXPECT_EQ(get_string(kBuffer, 300), c.stored) << c.what;
    EXPECT_EQ(m.console_text(), c.echo) << c.what;
  }
}

TEST_F(Monitor, CarriageReturnLineFeedGivesAnExtraEmptyLine) {
  EXPECT_EQ(read_line("ab\r\n", 256, false), 2);
  EXPECT_EQ(read_line(""), 0);
  EXPECT_EQ(m.console_text(), "ab\n\n");
}

TEST_F(Monitor, ShortBufferKeepsMaxLenMinusOne) {
  EXPECT_EQ(read_line("abcdef\r", 4), 3);
  EXPECT_EQ(get_string(kBuffer), "abc");
  EXPECT_EQ(m.console_text(), kTruncated + "abc\n");
}

TEST_F(Monitor, DumpsWalkMemoryAndTheLineRemains) {
  const std::string ram = dump_of(0x40000000), next = dump_of(0x40000020);
  EXPECT_EQ(session("@40000000\r@\r^ go on\r"), ram + next);
  EXPECT_EQ(get_string(sym("line")), "^ go on");
  EXPECT_EQ(m.read32(sym("save4dump")), 0x40000020u);

  m.clear_console_output();  // save4dump survives to the next breakpoint
  EXPECT_EQ(session("@\r^\r"), dump_of(0x40000040));
}

TEST_F(Monitor, DumpAddressRules) {
  struct Case {
    const char* what;
    const char* command;
    std::uint32_t from;
  };
  const Case cases[] = {
      {"aligned down to a word", "@40000003", 0x40000000},
      {"a space before the address gives 0", "@ 4000", 0x00000000},
      {"digits end at a space", "@40000010 20", 0x40000010},
      {"lower-case digits", "@4000001c", 0x4000001C},
      {"a peripheral's registers: the VIC's vector addresses", "@FFFFF100", 0xFFFFF100},
  };
  for (const auto& c : cases) {
    m.clear_console_output();
    const std::string want = dump_of(c.from);
    EXPECT_EQ(session(std::string(c.command) + "\r^\r"), want) << c.what;
    EXPECT_EQ(m.read32(sym("save4dump")), c.from) << c.what;
  }
  // The VIC's slot 0 holds the console's interrupt wrapper.
  EXPECT_EQ(m.read32(0xFFFFF100), sym("uart0ISR"));
}

TEST_F(Monitor, FirstBareDumpStartsAt32) {
  EXPECT_EQ(session("@\r^\r"), dump_of(32));
}

TEST_F(Monitor, AddressesTheChipDoesNotDecodeAreRefused) {
  ASSERT_EQ(session("@40001000\r^\r"), dump_of(0x40001000));
  for (const char* command : {"@8000", "@40001FE4", "@E0038000", "@FFFFFFF0", "@50000000"}) {
    m.clear_console_output();
    EXPECT_EQ(session(std::string(command) + "\r^\r"), kRefused) << command;
    EXPECT_EQ(m.read32(sym("save4dump")), 0x40001000u) << command << ": last dump kept";
  }
  m.clear_console_output();  // the program goes on: no fault restart
  EXPECT_EQ(session("@\r^\r"), dump_of(0x40001020));
}

TEST_F(Monitor, OtherLinesAreEchoedOrIgnoredUntilTheCaret) {
  EXPECT_EQ(session("hello\r:quiet\r!x\r\"y\r\r^\r"), "hello\n\n");
}

}  // namespace
}  // namespace fwtest
