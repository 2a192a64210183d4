// The shape of a board file's text, checked before the TOML reader sees it.
//
// The reader recurses once per level of nesting (arrays, inline tables, the
// parts of a dotted key): some thousands of levels overflow its stack. It
// also takes time in the square of the number of keys. A board file needs a
// few levels and some tens of keys (the largest shipped board has 59), so a
// text beyond kMaxTomlDepth levels or kMaxTomlKeys keys is refused here, as
// is a table header left unclosed (which the reader reports only as "an
// invalid key").
//
// The scan knows enough TOML to count: strings (basic, literal, multi-line)
// and comments are skipped, brackets and braces in values nest, the parts of
// a key (in a header, before '=', in an inline table) are counted.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sim {

inline constexpr unsigned kMaxTomlDepth = 32;
inline constexpr unsigned kMaxTomlKeys = 1024;

struct TomlShapeError {
  unsigned line;
  std::string what;
};

std::optional<TomlShapeError> check_toml_shape(std::string_view text);

}  // namespace sim
