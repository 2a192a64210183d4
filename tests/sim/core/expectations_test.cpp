// The console matchers: a text found however the stream is split, with only
// the text kept, and the command line's expectations in order.
#include "tool/expectations.hpp"

#include <gtest/gtest.h>

#include "core/text_match.hpp"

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

}  // namespace
}  // namespace coretest
