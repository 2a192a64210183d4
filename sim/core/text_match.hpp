// Finds a text in a stream of bytes that arrive one at a time (a console's
// output), across any split of the stream, keeping only the text itself and
// its failure table (Knuth-Morris-Pratt): memory is the text's length,
// however long the stream runs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sim {

class TextMatch {
 public:
  explicit TextMatch(std::string text);  // a non-empty text

  // True when `c` completes an occurrence; the next occurrence may overlap
  // it ("aa" is found twice in "aaa").
  bool feed(char c);
  void reset() { matched_ = 0; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::vector<std::size_t> fallback_;  // longest proper border of text_[0..i]
  std::size_t matched_ = 0;
};

// A text for messages: quoted, with control bytes as C escapes.
std::string quoted(const std::string& text);

}  // namespace sim
