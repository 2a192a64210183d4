// Text and number utilities, byte lists, the millisecond wait and the other
// statements that need nothing but the pins: called by symbol in the booted
// image.
#include <cstdint>
#include <string>
#include <vector>

#include "firmware_fixture.hpp"

namespace fwtest {
namespace {

class Utilities : public Firmware {
 protected:
  void SetUp() override {
    Firmware::SetUp();
    boot();
  }

  std::uint32_t compare(const std::string& fn, const std::string& a, const std::string& b,
                        std::vector<std::uint32_t> extra = {}) {
    std::vector<std::uint32_t> args{put_string(a, 0), put_string(b, 0x80)};
    args.insert(args.end(), extra.begin(), extra.end());
    return call(fn, args) & 0xFF;  // the routines answer an unsigned byte
  }
};

struct CompareCase {
  const char* fn;
  const char* a;
  const char* b;
  int n;  // STRNCMPI's count; -1 for the unbounded routines
  std::uint32_t want;
};

TEST_F(Utilities, StringComparisonsAnswerEqualOrDifferent) {
  const CompareCase cases[] = {
      {"STRCMPI", "Hello", "hELLO", -1, 0},
      {"STRCMPI", "abc", "abd", -1, 1},
      {"STRCMPI", "abc", "ab", -1, 1},
      {"STRCMPI", "ab", "abc", -1, 1},
      {"STRCMPI", "", "", -1, 0},
      {"STRCMPI", "[", "{", -1, 1},  // only a..z fold
      {"STRCMPI", "\xe9", "\xc9", -1, 1},
      {"STRCMP", "abc", "abc", -1, 0},
      {"STRCMP", "abc", "ABC", -1, 1},
      {"STRCMP", "ab", "abc", -1, 1},
      {"STRCMP", "abc", "ab", -1, 1},
      {"STRNCMPI", "AB", "abcdef", 5, 0},  // a prefix counts as equal
      {"STRNCMPI", "", "xyz", 5, 0},
      {"STRNCMPI", "abcd", "abXd", 2, 0},
      {"STRNCMPI", "abcd", "abXd", 3, 1},
      {"STRNCMPI", "abcd", "ABCD", 0x104, 0},  // the count is a byte: 0x104 acts as 4
  };
  for (const auto& c : cases) {
    std::vector<std::uint32_t> extra;
    if (c.n >= 0) extra.push_back(static_cast<std::uint32_t>(c.n));
    EXPECT_EQ(compare(c.fn, c.a, c.b, extra), c.want)
        << c.fn << "(\"" << c.a << "\", \"" << c.b << "\", " << c.n << ")";
  }
}

TEST_F(Utilities, StrncmpiWithCountZeroComparesUpTo256Characters) {
  const std::string base(300, 'a');
  std::string late = base;
  late[255] = 'b';  // 256th character differs: still compared
  std::string later = base;
  later[256] = 'b';  // 257th: beyond the stretch
  std::vector<std::uint8_t> a(base.begin(), base.end()), b(late.begin(), late.end()),
      c(later.begin(), later.end());
  a.push_back(0), b.push_back(0), c.push_back(0);
  // The scratch area below the data is too small for 300-byte strings; the
  // System stack has room far below its top.
  const std::uint32_t pa = 0x40000800, pb = 0x40000A00;
  m.write_block(pa, a);
  m.write_block(pb, b);
  EXPECT_EQ(call("STRNCMPI", {pa, pb, 0}) & 0xFF, 1u);
  m.write_block(pb, c);
  EXPECT_EQ(call("STRNCMPI", {pa, pb, 0}) & 0xFF, 0u);
}

TEST_F(Utilities, CopyAndConcatenateIncludeTheTerminator) {
  const std::uint32_t dst = kScratch;
  m.write_block(dst, std::vector<std::uint8_t>(32, 0xEE));
  call("STRCPY", {dst, put_string("abc", 0x80)});
  EXPECT_EQ(get_string(dst), "abc");
  EXPECT_EQ(m.read8(dst + 4), 0xEE) << "STRCPY wrote past the terminator";
  call("STRCAT", {dst, put_string("de", 0x80)});
  EXPECT_EQ(get_string(dst), "abcde");
  EXPECT_EQ(m.read8(dst + 6), 0xEE);
  call("STRCAT", {dst, put_string("", 0x80)});
  EXPECT_EQ(get_string(dst), "abcde");
  call("STRCPY", {dst, put_string("", 0x80)});
  EXPECT_EQ(m.read8(dst), 0);
}

TEST_F(Utilities, DivisionTruncatesTowardsZero) {
  struct {
    std::int32_t x, y, q, r;
  } const cases[] = {
      {7, 2, 3, 1},
      {-7, 2, -3, -1},
      {7, -2, -3, 1},
      {-7, -2, 3, -1},
      {0, 5, 0, 0},
      {5, 0, 0, 0},
      {-5, 0, 0, 0},
      {INT32_MIN, -1, INT32_MIN, 0},
      {INT32_MIN, 1, INT32_MIN, 0},
      {INT32_MAX, INT32_MIN, 0, INT32_MAX},
  };
  for (const auto& c : cases) {
    const auto x = static_cast<std::uint32_t>(c.x), y = static_cast<std::uint32_t>(c.y);
    EXPECT_EQ(signed_word(call("idiv", {x, y})), c.q) << c.x << " / " << c.y;
    EXPECT_EQ(signed_word(call("imod", {x, y})), c.r) << c.x << " % " << c.y;
  }
}

TEST_F(Utilities, NumberParserIsLenient) {
  struct {
    const char* text;
    std::uint32_t use_hex;
    std::int32_t want;
  } const cases[] = {
      {"-12", 0, -12},      {"$1F", 0, 31},   {"1F", 1, 31},  {"1F", 0, 1}, {"x=42;", 0, 42},
      {"12-3", 0, -123},    {"5$A", 0, 90},   {"0x1F", 0, 0}, {"", 0, 0},   {"  +7 8", 0, 7},
      {"--5", 0, -5},       {"ff", 0x100, 0},  // useHex is a byte: 0x100 is 0
      {"4294967297", 0, 1},                    // wraps at 32 bits
      {"abc", 1, 0xABC},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(signed_word(call("do_str2num", {put_string(c.text), c.use_hex})), c.want)
        << "\"" << c.text << "\" useHex=" << c.use_hex;
  }
}

TEST_F(Utilities, HexDigitMapsBothCases) {
  struct {
    std::uint32_t c;
    std::int32_t want;
  } const cases[] = {{'0', 0},  {'7', 7},  {'9', 9},  {'A', 10},
                     {'a', 10}, {'F', 15}, {'f', 15}, {0x100 + '7', 7}};
  for (const auto& c : cases) {
    EXPECT_EQ(signed_word(call("hexdigit", {c.c})), c.want) << "code " << c.c;
  }
}

// --- byte lists -------------------------------------------------------------

class ByteLists : public Utilities {
 protected:
  std::uint32_t list = kScratch + 0x100;
  std::uint8_t pb_j() { return m.read8(sym("pb_j")); }
  std::uint8_t pb_cnt() { return m.read8(sym("pb_cnt")); }
  std::uint32_t pb_val() { return m.read32(sym("pb_val")); }
};

TEST_F(ByteLists, ReadListDeliversTheBytesThenStops) {
  m.write_block(list, {10, 20, 30, 40});
  call("initList", {3, list});
  std::vector<std::uint32_t> answers, values;
  for (int i = 0; i < 5; ++i) {
    answers.push_back(call("readList"));
    values.push_back(pb_val());
  }
  EXPECT_EQ(answers, (std::vector<std::uint32_t>{1, 1, 1, 0, 0}));
  EXPECT_EQ(values, (std::vector<std::uint32_t>{10, 20, 30, 30, 30}));
  EXPECT_EQ(m.read32(sym("Clist")), list + 3);
}

TEST_F(ByteLists, FullLengthListStopsAfterItsLastByte) {
  // 255 bytes is the longest list; the 256th call must not wrap the call
  // counter round and read past the end.
  std::vector<std::uint8_t> bytes(256);
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  const std::uint32_t big = 0x40000800;  // System stack space, far below its top
  m.write_block(big, bytes);
  call("initList", {255, big});
  int delivered = 0;
  while (delivered < 300 && call("readList") == 1) ++delivered;
  EXPECT_EQ(delivered, 255);
  EXPECT_EQ(pb_val(), 254u);
  EXPECT_EQ(call("readList"), 0u);
}

TEST_F(ByteLists, CountIsTakenModulo256) {
  struct {
    std::uint32_t cnt;
    std::uint8_t want;
  } const cases[] = {{0, 0}, {255, 255}, {256, 0}, {300, 44}};
  for (const auto& c : cases) {
    call("initList", {c.cnt, list});
    EXPECT_EQ(pb_cnt(), c.want) << c.cnt;
    EXPECT_EQ(pb_j(), 0);
  }
  call("initList", {256, list});
  EXPECT_EQ(call("readList"), 0u) << "a count of 256 acts as an empty list";
}

TEST_F(ByteLists, SaveListStoresFirstThenAnswers) {
  m.write_block(list, {0, 0, 0, 0xEE});
  call("initList", {3, list});
  std::vector<std::uint32_t> answers;
  for (std::uint32_t v : {0x141u, 2u, 3u}) answers.push_back(call("saveList", {v}));
  EXPECT_EQ(answers, (std::vector<std::uint32_t>{1, 1, 0}));
  EXPECT_EQ(m.read_block(list, 4), (std::vector<std::uint8_t>{0x41, 2, 3, 0xEE}));
  // A store into the full list still stores its byte, past the end.
  EXPECT_EQ(call("saveList", {4}), 0u);
  EXPECT_EQ(m.read_block(list, 4), (std::vector<std::uint8_t>{0x41, 2, 3, 4}));
  EXPECT_EQ(m.read32(sym("Clist")), list + 4);

  for (std::uint32_t cnt : {1u, 0u}) {  // one byte is stored even for a count of 0
    m.write8(list, 0);
    call("initList", {cnt, list});
    EXPECT_EQ(call("saveList", {7}), 0u) << "count " << cnt;
    EXPECT_EQ(m.read8(list), 7) << "count " << cnt;
  }
}

// --- WAIT and the statements that do nothing --------------------------------

TEST_F(Utilities, WaitOfOneMillisecond) {
  const Picos start = m.now();
  call("WAIT", {1});
  const double us = micros(m.now() - start);
  EXPECT_GE(us, 999.0);
  EXPECT_LE(us, 1005.0);
}

TEST_F(Utilities, WaitOfZeroOrNegativeReturnsAtOnce) {
  for (std::int32_t ms : {0, -1, INT32_MIN}) {
    const Picos start = m.now();
    call("WAIT", {static_cast<std::uint32_t>(ms)});
    EXPECT_LT(micros(m.now() - start), 20.0) << ms;
  }
}

TEST_F(Utilities, LongWaitsLastTheirFullTime) {
  struct {
    std::uint32_t ms;
  } const cases[] = {{3'000'000}, {4'200'001}};  // one deadline; 1 ms steps across wraps
  for (const auto& c : cases) {
    const Picos start = m.now();
    call("WAIT", {c.ms}, (c.ms / 1000 + 10) * kPicosPerSecond);
    const double ms = micros(m.now() - start) / 1000.0;
    EXPECT_GE(ms, c.ms - 0.001) << c.ms;
    EXPECT_LE(ms, c.ms + 1.0) << c.ms;
  }
}

TEST_F(Utilities, NetworkStatementsReturnAtOnceAndTouchNothing) {
  const auto before = m.read_block(0x40000200, 0x300);
  const std::uint32_t buf = kScratch + 0x100;
  m.write_block(buf, {1, 2, 3, 4});
  const Picos start = m.now();
  call("UDPOUT", {10, 0, 0, 1, 5000, 4, buf});  // 7 arguments: 3 on the stack
  call("UDPIN", {5000, 4, buf});
  call("SEND_MAIL", {4, buf});
  call("CGIIN", {4, buf});
  EXPECT_LT(micros(m.now() - start), 20.0);
  EXPECT_EQ(m.read_block(buf, 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  // Only the stack below the caller's frame may differ.
  const auto after = m.read_block(0x40000200, 0x300);
  EXPECT_EQ(before, after);
}

TEST_F(Utilities, WiggleTogglesItsThreePinsFromTheGivenPhase) {
  // An odd phase drives the pins high on the first pass, an even one low.
  // Each run starts with the pins as inputs at the opposite idle level, so
  // that the first pass shows as an edge.
  const unsigned pins[] = {13, 15, 16};
  constexpr std::uint32_t IODIR = 0xE0028008;
  for (std::uint32_t phase : {1u, 2u}) {
    const bool first_high = phase % 2 == 1;
    m.write32(IODIR, m.read32(IODIR) & ~0x0001A000u);
    for (const unsigned pin : pins) {
      m.nets().set_idle_level(pin, !first_high);
      m.nets().keep_history(pin);
      m.nets().clear_history(pin);
    }
    m.write32(sym("mb_accum"), phase);
    const Picos start = m.now();
    EXPECT_FALSE(m.call("wiggle", {}, 100 * kPicosPerMicro).has_value()) << "wiggle returned";
    for (const unsigned pin : pins) {
      const auto& h = m.nets().history(pin);
      ASSERT_GE(h.size(), 10u) << "P0." << pin << " phase " << phase;
      EXPECT_EQ(h[0].level, first_high) << "P0." << pin << " phase " << phase;
      EXPECT_LT(micros(h[0].time - start), 5.0) << "first pass not the first edge";
      for (std::size_t i = 1; i < h.size(); ++i) ASSERT_NE(h[i].level, h[i - 1].level);
    }
    m.reset();
    boot();
  }
}

}  // namespace
}  // namespace fwtest
