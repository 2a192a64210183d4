// The boot loader's ISP commands on a blank board, as a host on the console
// line sees them: each case starts synchronised (echo on, locked) and sends
// its lines; the replies are the exact bytes UART0 sent back.
#include <cstdint>
#include <string>
#include <vector>

#include "chip/uuencode.hpp"
#include "core_fixture.hpp"

namespace coretest {
namespace {

// A host on the console line of a blank board.
class Host {
 public:
  Host() {
    // The sink goes in before power-up so that reports made while the board boots are collected as
    // well. It captures `this`, so a Host must stay at the address where it was built.
    m.log().set_sink(
        [this](sim::Log::Kind, sim::Picos, const std::string& what) { reports.push_back(what); });
    m.power_up();
    // EXPECT rather than ASSERT, because ASSERT returns from the enclosing function and gtest does
    // not allow that in a constructor. A failure here is recorded and the test goes on.
    EXPECT_TRUE(m.halted());
    EXPECT_TRUE(m.in_isp());
  }

  // Types `text` and collects what the loader sends back meanwhile.
  std::string say(const std::string& text, Picos wait = 150 * kPicosPerMilli) {
    // Dropping earlier output first makes the returned text the answer to this input alone, echo
    // included. The timed bytes stay in console_output() until the next call, and the timing tests
    // read them there.
    m.clear_console_output();
    m.console_input(text);
    m.run_for(wait);
    return m.console_text();
  }

  // Needs a loader still waiting for '?'. A failed ASSERT leaves only this function, so the
  // calling test carries on and its later steps fail too.
  void synchronise() {
    ASSERT_EQ(say("?"), "Synchronized\r\n");
    ASSERT_EQ(say("Synchronized\r\n"), "Synchronized\r\nOK\r\n");
    ASSERT_EQ(say("20000\r\n"), "20000\r\nOK\r\n");
  }

  // Microseconds between the first two bytes sent after `text`.
  double byte_spacing_us(const std::string& text) {
    // The spacing is one character time on the line, provided the loader sends the two bytes back
    // to back. Sending "J\r\n" with echo on, for instance, measures from the echoed 'J' to the
    // echoed CR.
    say(text);
    const auto& out = m.console_output();
    EXPECT_GE(out.size(), 2u);
    // ASSERT cannot be used in a function that returns a value, so the size is tested again to
    // keep a short reply from indexing past the end.
    return out.size() < 2 ? 0.0 : static_cast<double>(out[1].time - out[0].time) / kPicosPerMicro;
  }

  sim::Machine m;
  std::vector<std::string> reports;
};

class Isp : public ::testing::Test {
 protected:
  // Must be declared before `m`, which is a reference bound to its machine: members are
  // initialised in declaration order.
  Host host;
  sim::Machine& m = host.m;
  std::string say(const std::string& text, Picos wait = 150 * kPicosPerMilli) {
    return host.say(text, wait);
  }
};

// `reply` is compared whole, so it begins with the echo of `send` for as long as the echo is on.
struct Step {
  std::string send, reply;
};
struct Case {
  const char* name;
  std::vector<Step> steps;
};

// 0x12 0x34 0x56 0x78 as one uuencoded line; their sum is 276.
const std::string kLine = "$$C16>```\r\n";

// Steps within a case build on each other. Numbers are decimal, as the commands take them:
// 1073742336 is 0x40000200, a RAM address. In the copy case only sector 0 is prepared, so a copy
// to 4096 gets 9 yet leaves that preparation usable, while the successful copy uses it up. The
// failed blank check gives 8, the offset 0 and the word found there: 2018915346 is 0x78563412, the
// four bytes of kLine read little-endian. kLine has to stay above this table, which copies it
// during static initialisation.
const Case kCases[] = {
    {"a bad sum gets RESEND and the block sent again is taken",
     {{"W 1073742336 4\r\n", "W 1073742336 4\r\n0\r\n"},
      {kLine, kLine},
      {"275\r\n", "275\r\nRESEND\r\n"},
      {kLine, kLine},
      {"276\r\n", "276\r\nOK\r\n"},
      {"R 1073742336 4\r\n", "R 1073742336 4\r\n0\r\n" + kLine + "276\r\n"},
      {"OK\r\n", "OK\r\n"}}},
    {"a malformed line gets RESEND whatever the sum",
     {{"W 1073742336 4\r\n", "W 1073742336 4\r\n0\r\n"},
      {"$$C1\r\n", "$$C1\r\n"},
      {"276\r\n", "276\r\nRESEND\r\n"}}},
    {"erase, copy and go are locked until U 23130",
     {{"P 0 0\r\n", "P 0 0\r\n0\r\n"},
      {"E 0 0\r\n", "E 0 0\r\n15\r\n"},
      {"C 0 1073742336 256\r\n", "C 0 1073742336 256\r\n15\r\n"},
      {"G 0 A\r\n", "G 0 A\r\n15\r\n"},
      {"U 1234\r\n", "U 1234\r\n16\r\n"},
      {"E 0 0\r\n", "E 0 0\r\n15\r\n"}}},
    {"a copy needs its sectors prepared, each time",
     {{"U 23130\r\n", "U 23130\r\n0\r\n"},
      {"C 0 1073742336 256\r\n", "C 0 1073742336 256\r\n9\r\n"},
      {"P 0 0\r\n", "P 0 0\r\n0\r\n"},
      {"C 4096 1073742336 256\r\n", "C 4096 1073742336 256\r\n9\r\n"},
      {"C 0 1073742336 256\r\n", "C 0 1073742336 256\r\n0\r\n"},
      {"C 256 1073742336 256\r\n", "C 256 1073742336 256\r\n9\r\n"},
      {"P 0 0\r\n", "P 0 0\r\n0\r\n"},
      {"C 0 1073742336 300\r\n", "C 0 1073742336 300\r\n6\r\n"},
      {"C 1 1073742336 256\r\n", "C 1 1073742336 256\r\n3\r\n"}}},
    {"sectors outside the flash, or backwards, are INVALID_SECTOR",
     {{"U 23130\r\n", "U 23130\r\n0\r\n"},
      {"P 8 8\r\n", "P 8 8\r\n7\r\n"},
      {"E 8 8\r\n", "E 8 8\r\n7\r\n"},
      {"E 2 1\r\n", "E 2 1\r\n7\r\n"},
      {"I 0 8\r\n", "I 0 8\r\n7\r\n"},
      {"E 1 1\r\n", "E 1 1\r\n9\r\n"}}},
    {"flash programmed from RAM reads back, compares and is not blank",
     {{"U 23130\r\n", "U 23130\r\n0\r\n"},
      {"W 1073742336 4\r\n", "W 1073742336 4\r\n0\r\n"},
      {kLine, kLine},
      {"276\r\n", "276\r\nOK\r\n"},
      {"I 0 0\r\n", "I 0 0\r\n0\r\n"},
      {"P 0 0\r\n", "P 0 0\r\n0\r\n"},
      {"C 0 1073742336 256\r\n", "C 0 1073742336 256\r\n0\r\n"},
      {"R 0 4\r\n", "R 0 4\r\n0\r\n" + kLine + "276\r\n"},
      {"OK\r\n", "OK\r\n"},
      {"I 0 0\r\n", "I 0 0\r\n8\r\n0\r\n2018915346\r\n"},
      {"M 0 1073742336 256\r\n", "M 0 1073742336 256\r\n0\r\n"},
      {"M 4096 1073742336 4\r\n", "M 4096 1073742336 4\r\n10\r\n0\r\n"}}},
    {"J and K: the part ID, then the boot code version minor, major",
     {{"J\r\n", "J\r\n0\r\n327441\r\n"}, {"K\r\n", "K\r\n0\r\n12\r\n2\r\n"}}},
    {"bad commands get their status codes",
     {{"Q\r\n", "Q\r\n1\r\n"},
      {"W 1073742337 4\r\n", "W 1073742337 4\r\n13\r\n"},
      {"W 1073742336 3\r\n", "W 1073742336 3\r\n6\r\n"},
      {"W 0 4\r\n", "W 0 4\r\n14\r\n"},
      {"W 1073742112 8\r\n", "W 1073742112 8\r\n14\r\n"},
      {"W 1073749760 4\r\n", "W 1073749760 4\r\n14\r\n"},
      {"R 1073741826 4\r\n", "R 1073741826 4\r\n13\r\n"},
      {"R 32764 8\r\n", "R 32764 8\r\n14\r\n"},
      {"A 2\r\n", "A 2\r\n12\r\n"},
      {"J 1\r\n", "J 1\r\n12\r\n"},
      {"P x 1\r\n", "P x 1\r\n12\r\n"},
      {"P 0\r\n", "P 0\r\n12\r\n"},
      {"B 12345 1\r\n", "B 12345 1\r\n17\r\n"},
      {"B 9600 3\r\n", "B 9600 3\r\n18\r\n"},
      {"U 23130\r\n", "U 23130\r\n0\r\n"},
      {"G 2 A\r\n", "G 2 A\r\n13\r\n"},
      {"G 0 X\r\n", "G 0 X\r\n12\r\n"},
      {"G 1048576 T\r\n", "G 1048576 T\r\n14\r\n"},
      {std::string(71, 'J') + "\r\n", std::string(71, 'J') + "\r\n1\r\n"}}},
    {"A 0 stops the echo after its own reply",
     {{"A 0\r\n", "A 0\r\n0\r\n"}, {"J\r\n", "0\r\n327441\r\n"}, {"A 1\r\n", "0\r\n"}}},
    {"CR alone or LF alone ends a line too",
     {{"J\r", "J\r0\r\n327441\r\n"}, {"J\n", "J\n0\r\n327441\r\n"}, {"\r\n", "\r\n"}}},
    {"ESC drops a data transfer; the next command is served",
     {{"W 1073742336 8\r\n", "W 1073742336 8\r\n0\r\n"},
      {"\x1b", ""},
      {"J\r\n", "J\r\n0\r\n327441\r\n"}}},
    {"XOFF holds the replies back until XON",
     {{"\x13J\r\n", ""}, {"\x11", "J\r\n0\r\n327441\r\n"}}},
};

// A new Host for each case keeps the lock, echo setting, prepared sectors and flash contents of
// one case out of the next.
TEST(IspCommands, AnswerAsTheChipDoes) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Host h;
    h.synchronise();
    for (const Step& s : c.steps) EXPECT_EQ(h.say(s.send), s.reply) << "after sending " << s.send;
  }
}

TEST_F(Isp, LoaderRamIsRefusedAndReported) {
  host.synchronise();
  // Clears whatever start-up and synchronising reported, so the count below covers the refused
  // write alone. The address is 0x40000120.
  host.reports.clear();
  say("W 1073742112 8\r\n");
  ASSERT_EQ(host.reports.size(), 1u);
  EXPECT_NE(host.reports[0].find("boot loader's own RAM"), std::string::npos) << host.reports[0];
}

// After the wrong word even "20000" gets no echo, which shows the loader is back at its first
// state. A bad crystal line is milder: it gets 12 and the next number is accepted without starting
// over.
TEST_F(Isp, SynchronisationTakesOnlyAQuestionMarkThenTheWord) {
  EXPECT_EQ(say("xyz\r\n"), "") << "nothing is answered before '?'";
  EXPECT_EQ(say("?"), "Synchronized\r\n");
  EXPECT_EQ(say("Synchronised\r\n"), "Synchronised\r\n") << "a wrong word: back to waiting";
  EXPECT_EQ(say("20000\r\n"), "");
  EXPECT_EQ(say("?"), "Synchronized\r\n");
  EXPECT_EQ(say("Synchronized\r\n"), "Synchronized\r\nOK\r\n");
  EXPECT_EQ(say("fast\r\n"), "fast\r\n12\r\n") << "the crystal line must be a number";
  EXPECT_EQ(say("20000\r\n"), "20000\r\nOK\r\n");
}

TEST_F(Isp, EraseKeepsTheLoaderBusyForItsTime) {
  host.synchronise();
  say("U 23130\r\nP 0 0\r\n");
  // The wait has to outlast the 100 ms erase as well as the echo and the reply, or the text
  // checked below would be cut short.
  say("E 0 0\r\n", 200 * kPicosPerMilli);
  const auto& out = m.console_output();
  ASSERT_EQ(m.console_text(), "E 0 0\r\n0\r\n");
  // "E 0 0\r\n" is seven bytes, so index 6 is the echoed LF and index 7 the '0' of the status. The
  // exact text match above guarantees that both exist. The gap also includes about one character
  // time, hence the 1 ms of slack.
  const Picos echoed = out[6].time, answered = out[7].time;
  EXPECT_GE(answered - echoed, 100 * kPicosPerMilli);
  EXPECT_LT(answered - echoed, 101 * kPicosPerMilli);
}

// At the 5 MHz PCLK of the reset 115200 baud is as close as divisor 3 gets:
// 104167 baud, ten bits in 96 us.
TEST_F(Isp, RateFollowsTheHostLineOrIs115200) {
  EXPECT_NEAR(host.byte_spacing_us("?"), 96.0, 0.01);
  m.set_console_host_rate([] { return 38400u; });
  m.reset();
  // 1e7 / rate is ten bits in microseconds, about 260.4 at 38400 baud. This '?' doubles as the
  // first step of synchronising after the reset, so the word follows directly.
  EXPECT_NEAR(host.byte_spacing_us("?"), 1e7 / 38400, 2.0);
  ASSERT_EQ(say("Synchronized\r\n"), "Synchronized\r\nOK\r\n");
  ASSERT_EQ(say("20000\r\n"), "20000\r\nOK\r\n");
  EXPECT_EQ(say("B 9600 1\r\n"), "B 9600 1\r\n0\r\n");
  EXPECT_NEAR(host.byte_spacing_us("J\r\n"), 1e7 / 9600, 5.0) << "B takes effect after its reply";
}

// The first character is 32 plus the byte count: '#' (35) announces three bytes. Each three bytes
// then become four 6-bit values, also offset by 32: "Cat" splits into 16, 54, 5, 52, giving
// "0V%T". A zero value is written as a backquote instead of a space, but both must decode.
TEST(Uuencode, LinesAsHostsWriteThem) {
  const std::uint8_t cat[] = {'C', 'a', 't'};
  EXPECT_EQ(sim::uu::encode_line(cat, 3), "#0V%T");
  const std::uint8_t zeros[] = {0, 0, 0};
  EXPECT_EQ(sim::uu::encode_line(zeros, 3), "#````");
  EXPECT_EQ(sim::uu::decode_line("#    "), std::vector<std::uint8_t>(3, 0)) << "spaces are zeros";
  std::vector<std::uint8_t> counting(45);
  for (std::uint8_t i = 0; i < 45; ++i) counting[i] = i;
  const std::string full = sim::uu::encode_line(counting.data(), 45);
  // 45 bytes make 15 groups of four characters, plus the length character: 61.
  EXPECT_EQ(full.size(), 61u);
  EXPECT_EQ(sim::uu::decode_line(full), counting);
  EXPECT_FALSE(sim::uu::decode_line("$$C1")) << "shorter than its length says";
  EXPECT_FALSE(sim::uu::decode_line("$$C1~>``")) << "a character outside the set";
}

}  // namespace
}  // namespace coretest
