/*
 * Loads a TOML file as a value tree, or throws an Error naming the path and, once the file is
 * read, the line. The text passes a bounded read, the UTF-8 check and the shape check before
 * toml11 parses it, so the recursive parser meets only limited nesting and key counts. Callers
 * then use the line stored in a value for their own messages and ordering.
 */
#include "board/toml_reader.hpp"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string_view>

#include "board/host_file.hpp"
#include "board/toml_shape.hpp"
#include "core/utf8.hpp"

namespace sim::toml_file {

namespace {

// toml11's messages: "[error] toml::parse_xxx: what went wrong\n --> ...".
std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  const auto colon = line.find(": ");
  // The search is for a colon and a space, so the "::" inside the prefix does not match; a message
  // without the prefix stays whole.
  if (line.rfind("[error] toml::", 0) == 0 && colon != std::string::npos)
    line = line.substr(colon + 2);
  return line;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

unsigned line_of(const Value& v) {
  return static_cast<unsigned>(v.location().line());
}

// The map iterates by key, so entries are sorted again by line; the stable sort leaves keys on one
// line in key order. The pointers refer into `table`, which must outlive them.
std::vector<const Table::value_type*> in_file_order(const Table& table) {
  std::vector<const Table::value_type*> out;
  for (const auto& kv : table) out.push_back(&kv);
  std::stable_sort(out.begin(), out.end(), [](const auto* a, const auto* b) {
    return line_of(a->second) < line_of(b->second);
  });
  return out;
}

Value parse(const std::string& path, const std::string& what) {
  std::string text;
  try {
    const std::vector<std::uint8_t> bytes = read_regular_file(path, what, kMaxTomlFile);
    text.assign(bytes.begin(), bytes.end());
  } catch (const HostFileError& e) {
    throw Error(e.what());
  }
  auto fail = [&](unsigned line, const std::string& why) {
    throw Error(path + ":" + std::to_string(line) + ": " + why);
  };
  if (const std::size_t bad = first_invalid_utf8(text); bad != std::string_view::npos)
    fail(static_cast<unsigned>(
             1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(bad), '\n')),
         "not UTF-8 text (a " + what + " is TOML, which must be UTF-8)");
  if (const auto shape = check_toml_shape(text)) fail(shape->line, shape->what);
  std::istringstream in(text);
  try {
    return toml::parse<toml::discard_comments, std::map, std::vector>(in, path);
  } catch (const toml::syntax_error& e) {
    fail(static_cast<unsigned>(e.location().line()),
         "syntax error in '" + trimmed(e.location().line_str()) + "': " + first_line(e.what()));
  }
  // Not reached, since fail() throws; it only gives the function a return on this path.
  return {};
}

}  // namespace sim::toml_file
