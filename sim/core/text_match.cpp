/*
 * Matches a text against a byte stream with one index, matched_, the length of the prefix that the
 * latest bytes spell. On a mismatch the index falls back through the table built by the
 * constructor, so no past byte is read again.
 */
#include "core/text_match.hpp"

#include <cstdio>
#include <stdexcept>

namespace sim {

TextMatch::TextMatch(std::string text) : text_(std::move(text)), fallback_(text_.size(), 0) {
  if (text_.empty()) throw std::invalid_argument("an empty text matches nothing");
  for (std::size_t i = 1, k = 0; i < text_.size(); ++i) {
    while (k > 0 && text_[i] != text_[k]) k = fallback_[k - 1];
    if (text_[i] == text_[k]) ++k;
    // For "abab" the table is 0, 0, 1, 2.
    fallback_[i] = k;
  }
}

bool TextMatch::feed(char c) {
  while (matched_ > 0 && c != text_[matched_]) matched_ = fallback_[matched_ - 1];
  if (c == text_[matched_]) ++matched_;
  if (matched_ < text_.size()) return false;
  // Falling back at once keeps matched_ below the text's length, which the indexing in the next
  // call relies on.
  matched_ = fallback_[matched_ - 1];
  return true;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
  return out + "\"";
}

}  // namespace sim
