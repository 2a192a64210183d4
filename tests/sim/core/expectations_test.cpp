// The console matchers: a text found however the stream is split, with only
// the text kept, and the command line's expectations in order; the slices
// of real-time pacing.
#include "tool/expectations.hpp"

#include <gtest/gtest.h>

#include "core/text_match.hpp"
#include "tool/pacer.hpp"

namespace coretest {
namespace {

// Every place in `stream` where an occurrence of `text` ends.
std::vector<std::size_t> ends(const std::string& text, const std::string& stream) {
  sim::TextMatch m(text);
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < stream.size(); ++i)
    if (m.feed(stream[i])) at.push_back(i);
  return at;
}

TEST(TextMatch, FindsEveryOccurrenceAcrossFalseStarts) {
  struct Case {
    const char* text;
    const char* stream;
    std::vector<std::size_t> ends;
  };
  const Case cases[] = {
      {"LOW.\n", "Calibrating input is LOW.\n", {25}},
      {"aab", "aaab", {3}},             // a false start that overlaps the match
      {"abab", "abababab", {3, 5, 7}},  // overlapping occurrences
      {"abcabd", "abcabcabd", {8}},     // the fallback keeps "abc" of a failed match
      {"x", "axbxx", {1, 3, 4}},
      {"north", "nort", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ends(c.text, c.stream), c.ends);
  }
}

TEST(Expectations, MeetsTextsInOrderAndFailsOnTheFirstForbiddenOne) {
  sim::cli::Expectations e({"north", "east"}, {"Abort"});
  for (char c : std::string("east, then north")) e.feed(static_cast<std::uint8_t>(c), 5);
  EXPECT_TRUE(e.open()) << "east came before north: it does not count";
  EXPECT_EQ(e.verdict(7 * sim::kPicosPerSecond),
            "--expect \"east\" not seen by 7.000000 s (1 of 2 expected texts seen)");
  for (char c : std::string(" east")) e.feed(static_cast<std::uint8_t>(c), 5);
  EXPECT_TRUE(e.decided());
  EXPECT_EQ(e.verdict(8), std::nullopt);

  sim::cli::Expectations f({"never"}, {"Data Abort"});
  for (char c : std::string("Data Abo")) f.feed(static_cast<std::uint8_t>(c), 1);
  EXPECT_FALSE(f.failed());
  f.feed('r', 2);
  f.feed('t', 1500 * sim::kPicosPerMilli);
  EXPECT_TRUE(f.decided());
  EXPECT_EQ(f.verdict(2 * sim::kPicosPerSecond), "--fail-on \"Data Abort\" appeared at 1.500000 s");
}

// A board waiting for a key is woken less and less often; a key or a byte
// of output brings the slices back to the shortest, and only a slice's
// first byte asks for its end.
TEST(Pacer, SlicesGrowWhileQuietAndShrinkOnKeysAndOutput) {
  using sim::cli::Pacer;
  constexpr sim::Picos kMs = sim::kPicosPerMilli;
  Pacer p(0, true);
  sim::Picos now = 10 * kMs;
  std::vector<sim::Picos> lengths;
  const auto slice = [&] {
    const sim::Picos end = p.slice_end(now);
    lengths.push_back((end - now) / kMs);
    now = end;
  };
  for (int i = 0; i < 7; ++i) slice();
  EXPECT_EQ(lengths, (std::vector<sim::Picos>{5, 10, 20, 40, 80, 100, 100}));
  p.on_input();
  slice();
  EXPECT_EQ(lengths.back(), 5);
  EXPECT_EQ(p.on_output(now - kMs), now + 4 * kMs) << "the first byte ends the slice 5 ms on";
  EXPECT_EQ(p.on_output(now), std::nullopt) << "later bytes go with it";
  slice();
  EXPECT_EQ(lengths.back(), 5) << "output keeps the slices short";
  slice();
  EXPECT_EQ(lengths.back(), 10);

  Pacer gdb(0, false);
  EXPECT_EQ(gdb.slice_end(10 * kMs), 15 * kMs);
  EXPECT_EQ(gdb.slice_end(15 * kMs), 20 * kMs) << "a GDB run keeps polling its client";
}

// Paced at a factor, the board's time is due that much sooner or later on
// the wall clock, from where the pacing started and from each restart.
TEST(Pacer, BoardTimeIsDueAtThePacesShareOfTheWallClock) {
  using sim::cli::Pacer;
  using std::chrono::milliseconds;
  constexpr sim::Picos kMs = sim::kPicosPerMilli;
  for (const auto& [pace, wall_ms] : {std::pair{1.0, 400}, {4.0, 100}, {0.5, 800}}) {
    SCOPED_TRACE(pace);
    Pacer p(20 * kMs, true, pace);
    EXPECT_EQ(p.wall_of(420 * kMs) - p.wall_of(20 * kMs), milliseconds(wall_ms));
    p.restart(1000 * kMs);
    EXPECT_EQ(p.wall_of(1400 * kMs) - p.wall_of(1000 * kMs), milliseconds(wall_ms));
    EXPECT_EQ(p.slice_end(1000 * kMs), 1005 * kMs) << "the look-ahead is the board's time";
  }
}

}  // namespace
}  // namespace coretest
