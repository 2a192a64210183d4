// Reading a TOML file for the board's own formats (scenario files; board
// files read the same way): UTF-8 checked, syntax errors as one line
// "PATH:LINE: ...", values that know their line. Include only from .cpp
// files of this library (toml11 is linked privately).
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <toml.hpp>
#include <vector>

namespace sim::toml_file {

using Value = toml::basic_value<toml::discard_comments, std::map, std::vector>;
using Table = Value::table_type;

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws Error: "PATH: cannot read the WHAT: ..." or "PATH:LINE: ...".
Value parse(const std::string& path, const std::string& what);

unsigned line_of(const Value& v);
// Keys of a table in the order the file gives them.
std::vector<const Table::value_type*> in_file_order(const Table& table);

}  // namespace sim::toml_file
