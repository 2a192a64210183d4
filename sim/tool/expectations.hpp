// The command line's expectations on the console: --expect TEXT (in order),
// --fail-on TEXT (at any time) and --timeout SECONDS.
//
// Bytes are fed as the board sends them; each text is found by a streaming
// matcher (core/text_match.hpp), so a text split over any number of bytes
// is found and nothing but the texts is kept. The expected texts are looked
// for one after another: the second from the byte after the first was
// found. The run is over when every expected text was seen (passed), when a
// --fail-on text appears (failed), or at the timeout with an expected text
// still open (failed).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/text_match.hpp"
#include "core/time.hpp"

namespace sim::cli {

class Expectations {
 public:
  Expectations(const std::vector<std::string>& expect, const std::vector<std::string>& fail_on);

  void feed(std::uint8_t byte, Picos at);

  bool watching() const { return !expect_.empty() || !fail_on_.empty(); }
  bool open() const { return failure_.empty() && next_ < expect_.size(); }
  // Every expected text seen (and at least one was given), or one failed.
  bool decided() const { return !failure_.empty() || (!expect_.empty() && !open()); }
  bool failed() const { return !failure_.empty(); }

  // The run ended at `now`: the one line that says why it failed, if it did
  // (an expectation still open counts).
  std::optional<std::string> verdict(Picos now) const;

 private:
  std::vector<TextMatch> expect_, fail_on_;
  std::size_t next_ = 0;  // the expected text looked for now
  std::string failure_;
};

}  // namespace sim::cli
