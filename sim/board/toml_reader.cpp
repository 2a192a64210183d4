#include "board/toml_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

#include "core/utf8.hpp"

namespace sim::toml_file {

namespace {

// toml11's messages: "[error] toml::parse_xxx: what went wrong\n --> ...".
std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  const auto colon = line.find(": ");
  if (line.rfind("[error] toml::", 0) == 0 && colon != std::string::npos)
    line = line.substr(colon + 2);
  return line;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// toml11 parses nested arrays and inline tables by recursion: a file of
// thousands of '[' would exhaust the stack. No format of ours nests deeper
// than a few levels.
constexpr unsigned kMaxNesting = 32;

unsigned nesting_line(const std::string& text) {
  unsigned depth = 0, line = 1;
  char in_string = 0;  // the quote of the string we are in
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
    } else if (in_string) {
      if (c == '\\' && in_string == '"')
        ++i;
      else if (c == in_string)
        in_string = 0;
    } else if (c == '"' || c == '\'') {
      in_string = c;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return line;
    } else if (c == ']' || c == '}') {
      depth = depth > 0 ? depth - 1 : 0;
    } else if (c == '#') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
    }
  }
  return 0;
}

}  // namespace

unsigned line_of(const Value& v) {
  return static_cast<unsigned>(v.location().line());
}

std::vector<const Table::value_type*> in_file_order(const Table& table) {
  std::vector<const Table::value_type*> out;
  for (const auto& kv : table) out.push_back(&kv);
  std::stable_sort(out.begin(), out.end(), [](const auto* a, const auto* b) {
    return line_of(a->second) < line_of(b->second);
  });
  return out;
}

Value parse(const std::string& path, const std::string& what) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw Error(path + ": cannot read the " + what + ": " + std::strerror(errno));
  const std::string text{std::istreambuf_iterator<char>(file), {}};
  auto fail = [&](unsigned line, const std::string& why) {
    throw Error(path + ":" + std::to_string(line) + ": " + why);
  };
  if (const std::size_t bad = first_invalid_utf8(text); bad != std::string_view::npos)
    fail(static_cast<unsigned>(
             1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(bad), '\n')),
         "not UTF-8 text (a " + what + " is TOML, which must be UTF-8)");
  if (const unsigned line = nesting_line(text))
    fail(line, "lists or tables nested more than " + std::to_string(kMaxNesting) + " deep");
  std::istringstream in(text);
  try {
    return toml::parse<toml::discard_comments, std::map, std::vector>(in, path);
  } catch (const toml::syntax_error& e) {
    fail(static_cast<unsigned>(e.location().line()),
         "syntax error in '" + trimmed(e.location().line_str()) + "': " + first_line(e.what()));
  }
  return {};
}

}  // namespace sim::toml_file
