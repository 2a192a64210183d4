/*
 * Turns the console's byte stream into one verdict: feed() advances the matchers until the outcome
 * is decided, and verdict() puts the state at the end of the run into words.
 */
#include "tool/expectations.hpp"

#include "core/time_text.hpp"

namespace sim::cli {

Expectations::Expectations(const std::vector<std::string>& expect,
                           const std::vector<std::string>& fail_on) {
  for (const std::string& t : expect) expect_.emplace_back(t);
  for (const std::string& t : fail_on) fail_on_.emplace_back(t);
}

void Expectations::feed(std::uint8_t byte, Picos at) {
  if (decided()) return;
  const auto c = static_cast<char>(byte);
  // Forbidden texts go first, so when one byte completes both kinds, the run fails and next_ stays
  // put.
  for (TextMatch& m : fail_on_) {
    if (!m.feed(c)) continue;
    failure_ = "--fail-on " + quoted(m.text()) + " appeared at " + seconds_text(at);
    return;
  }
  if (open() && expect_[next_].feed(c)) ++next_;
}

std::optional<std::string> Expectations::verdict(Picos now) const {
  if (failed()) return failure_;
  if (!open()) return std::nullopt;
  // open() was true, so next_ is a valid index here.
  std::string line =
      "--expect " + quoted(expect_[next_].text()) + " not seen by " + seconds_text(now);
  if (next_ > 0)
    line += " (" + std::to_string(next_) + " of " + std::to_string(expect_.size()) +
            " expected texts seen)";
  return line;
}

}  // namespace sim::cli
