/*
 * Walks the text once, character by character, to measure nesting and count key parts without
 * building any values. A small state machine tells line starts, keys and values apart, and a stack
 * of open brackets decides whether a newline or comma begins a new key. Strings and comments are
 * stepped over whole so that their punctuation is not counted. The scan ends at the first error,
 * and other syntax faults are left to the TOML reader.
 */
#include "board/toml_shape.hpp"

#include <vector>

namespace sim {

namespace {

class ShapeScan {
 public:
  explicit ShapeScan(std::string_view text) : t_(text) {}

  std::optional<TomlShapeError> run() {
    while (at_ < t_.size() && !error_) step();
    return error_;
  }

 private:
  enum class Context { LineStart, Key, Value };

  // Keeps the first error: one step can fail twice, as when a header breaks both the depth and the
  // key limit.
  void fail(const std::string& what) {
    if (!error_) error_ = TomlShapeError{line_, what};
  }

  bool starts(std::string_view s) const { return t_.substr(at_, s.size()) == s; }

  void step() {
    const char c = t_[at_];
    if (c == '\n') {
      ++line_;
      ++at_;
      // Inside an open bracket the context survives the newline, so a multi-line array goes on as
      // a value.
      if (nest_.empty()) context_ = Context::LineStart;
      return;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++at_;
      return;
    }
    if (c == '#') {
      while (at_ < t_.size() && t_[at_] != '\n') ++at_;
      return;
    }
    if (c == '"' || c == '\'') {
      skip_string();
      // A quoted key has already been skipped here, so only its context and first part remain to
      // be set; dots inside the quotes never count.
      if (context_ == Context::LineStart) begin_key();
      return;
    }
    switch (context_) {
      case Context::LineStart:
        if (c == '[') return header();
        // Nothing is consumed here: the next step sees the same character again, now in Key
        // context.
        begin_key();
        return;
      case Context::Key: return key_char(c);
      case Context::Value: return value_char(c);
    }
  }

  void begin_key() {
    context_ = Context::Key;
    key_parts_ = 1;
    check_depth(key_parts_);
  }

  void key_char(char c) {
    ++at_;
    if (c == '.') {
      ++key_parts_;
      check_depth(key_parts_);
    } else if (c == '=') {
      // Every part counts as a key, so "a.b.c = 1" adds 3.
      count_keys(key_parts_);
      context_ = Context::Value;
    } else if (c == '}' && !nest_.empty() && nest_.back() == '{') {
      nest_.pop_back();  // {} or a trailing comma: no key
      after_close();
    }
  }

  // For "p = {x = 1, y = 2}" the brace and the comma each switch back to Key, so x and y are
  // counted at their '=' and the total is 3. A comma in an array changes nothing, because another
  // value follows.
  void value_char(char c) {
    ++at_;
    if (c == '[' || c == '{') {
      nest_.push_back(c);
      check_depth(0);
      if (c == '{') {
        context_ = Context::Key;
        key_parts_ = 1;
      }
    } else if ((c == ']' || c == '}') && !nest_.empty()) {
      nest_.pop_back();
      after_close();
    } else if (c == ',' && !nest_.empty() && nest_.back() == '{') {
      context_ = Context::Key;
      key_parts_ = 1;
    }
  }

  void after_close() { context_ = Context::Value; }

  // [a.b] or [[a.b]], on one line.
  void header() {
    const bool array = starts("[[");
    const std::size_t begin = at_;
    at_ += array ? 2 : 1;
    unsigned parts = 1;
    while (at_ < t_.size() && t_[at_] != '\n' && t_[at_] != ']') {
      if (t_[at_] == '"' || t_[at_] == '\'') {
        skip_string();
        continue;
      }
      if (t_[at_] == '.') ++parts;
      ++at_;
    }
    const bool closed = array ? starts("]]") : starts("]");
    if (!closed) {
      // The message quotes the rest of the line without trailing spaces or carriage return. The
      // brackets survive the trimming, so removing them to get the name stays in range.
      std::size_t end = at_;
      while (end < t_.size() && t_[end] != '\n') ++end;
      std::string shown(t_.substr(begin, end - begin));
      while (!shown.empty() && (shown.back() == '\r' || shown.back() == ' ')) shown.pop_back();
      const std::string name = shown.substr(array ? 2 : 1);
      return fail("the table header '" + shown + "' is not closed: it needs '" +
                  (array ? "]]" : "]") + "' (as in " + (array ? "[[" : "[") + name +
                  (array ? "]]" : "]") + ")");
    }
    at_ += array ? 2 : 1;
    check_depth(parts);
    count_keys(parts);
    context_ = Context::Value;  // only a comment may follow; the reader checks
  }

  void skip_string() {
    const char q = t_[at_];
    const std::string triple(3, q);
    const bool multi = starts(triple);
    at_ += multi ? 3 : 1;
    while (at_ < t_.size()) {
      const char c = t_[at_];
      // Only basic strings have escapes. Skipping two characters keeps an escaped quote from
      // closing the string, but it can also jump over a newline, which must then be counted here.
      if (c == '\\' && q == '"') {
        if (at_ + 1 < t_.size() && t_[at_ + 1] == '\n') ++line_;  // a line-ending backslash
        at_ += 2;
        continue;
      }
      if (c == '\n') {
        // The newline is left unconsumed so that step() counts it and resets the context.
        if (!multi) return;  // an open string: the reader says so
        ++line_;
      }
      if (c == q && (!multi || starts(triple))) {
        at_ += multi ? 3 : 1;
        while (multi && at_ < t_.size() && t_[at_] == q) ++at_;  // """a"""" ends in a quote
        return;
      }
      ++at_;
    }
  }

  // Open brackets plus the parts of the current key may reach 32; 33 is refused.
  void check_depth(unsigned key_parts) {
    if (nest_.size() + key_parts > kMaxTomlDepth)
      fail("nested deeper than " + std::to_string(kMaxTomlDepth) +
           " levels (arrays, inline tables and key parts): board and scenario files need a few");
  }

  void count_keys(unsigned parts) {
    keys_ += parts;
    if (keys_ > kMaxTomlKeys)
      fail("more than " + std::to_string(kMaxTomlKeys) +
           " keys: more than a board or scenario file needs");
  }

  std::string_view t_;
  std::size_t at_ = 0;
  unsigned line_ = 1;
  Context context_ = Context::LineStart;
  std::vector<char> nest_;
  unsigned key_parts_ = 0;
  unsigned long keys_ = 0;
  std::optional<TomlShapeError> error_;
};

}  // namespace

std::optional<TomlShapeError> check_toml_shape(std::string_view text) {
  return ShapeScan(text).run();
}

}  // namespace sim
