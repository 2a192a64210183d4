// Reading a TOML file of the board's own formats (board files, scenario
// files): a regular file of at most kMaxTomlFile bytes (host_file.hpp), UTF-8
// checked, its shape checked before the reader sees it (toml_shape.hpp),
// syntax errors as one line "PATH:LINE: ...", values that know their line.
// Include only from .cpp files of this library (toml11 is linked
// privately).
#pragma once

#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <toml.hpp>
#include <vector>

namespace sim::toml_file {

using Value = toml::basic_value<toml::discard_comments, std::map, std::vector>;
using Table = Value::table_type;

// Far more than any board's wiring or any scenario takes; the bound keeps
// /dev/zero out.
inline constexpr std::size_t kMaxTomlFile = 1024 * 1024;

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `what` names the file in messages ("board file"). Throws Error: "PATH:
// what is wrong" or "PATH:LINE: ...".
Value parse(const std::string& path, const std::string& what);

unsigned line_of(const Value& v);
// Keys of a table in the order the file gives them.
std::vector<const Table::value_type*> in_file_order(const Table& table);

}  // namespace sim::toml_file
