// Reading a board file: TOML in, nets set and parts attached, every error
// one line with the file, the line and the key.
#include "board/board_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string_view>
#include <toml.hpp>

#include "board/host_file.hpp"
#include "core/utf8.hpp"
#include "io/vcd.hpp"
#include "parts/part.hpp"

namespace sim {

namespace {

using Value = toml::basic_value<toml::discard_comments, std::map, std::vector>;
using Table = Value::table_type;

// Far more than any board's wiring takes; the bound keeps /dev/zero out.
constexpr std::size_t kMaxBoardFile = 1024 * 1024;

unsigned line_of(const Value& v) {
  return static_cast<unsigned>(v.location().line());
}

// Keys of a table in the order the file gives them.
std::vector<const Table::value_type*> in_file_order(const Table& table) {
  std::vector<const Table::value_type*> out;
  for (const auto& kv : table) out.push_back(&kv);
  std::stable_sort(out.begin(), out.end(), [](const auto* a, const auto* b) {
    return line_of(a->second) < line_of(b->second);
  });
  return out;
}

class Reader {
 public:
  Reader(std::string path, Machine& machine) : path_(std::move(path)), m_(machine) {}

  BoardTraces read() {
    const Value root = parse();
    BoardTraces traces{path_, {}, {}, {}};
    const Table& top = root.as_table();
    for (const auto* kv : in_file_order(top)) {
      const auto& [key, value] = *kv;
      if (key != "part" && key != "net" && key != "trace")
        fail(value, key + ": unknown key (a board file has part, net and trace)");
    }
    if (const auto it = top.find("net"); it != top.end()) read_nets(it->second);
    if (const auto it = top.find("part"); it != top.end()) read_parts(it->second);
    if (const auto it = top.find("trace"); it != top.end()) read_trace(it->second, traces);
    return traces;
  }

 private:
  [[noreturn]] void fail(unsigned line, const std::string& what) const {
    throw BoardFileError(path_ + ":" + std::to_string(line) + ": " + what);
  }
  [[noreturn]] void fail(const Value& at, const std::string& what) const {
    fail(line_of(at), what);
  }

  Value parse() const {
    std::string text;
    try {
      const std::vector<std::uint8_t> bytes = read_regular_file(path_, "board file", kMaxBoardFile);
      text.assign(bytes.begin(), bytes.end());
    } catch (const HostFileError& e) {
      throw BoardFileError(e.what());
    }
    if (const std::size_t bad = first_invalid_utf8(text); bad != std::string_view::npos)
      fail(static_cast<unsigned>(
               1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(bad), '\n')),
           "not UTF-8 text (a board file is TOML, which must be UTF-8)");
    std::istringstream in(text);
    try {
      return toml::parse<toml::discard_comments, std::map, std::vector>(in, path_);
    } catch (const toml::syntax_error& e) {
      fail(static_cast<unsigned>(e.location().line()),
           "syntax error in '" + trimmed(e.location().line_str()) + "': " + first_line(e.what()));
    }
  }

  // toml11's messages: "[error] toml::parse_xxx: what went wrong\n --> ...".
  static std::string first_line(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    const auto colon = line.find(": ");
    if (line.rfind("[error] toml::", 0) == 0 && colon != std::string::npos)
      line = line.substr(colon + 2);
    return line;
  }
  static std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
  }

  // --- [net.NAME] ---

  void read_nets(const Value& nets) {
    if (!nets.is_table()) fail(nets, "net: must be tables such as [net.\"P0.2\"]");
    for (const auto* kv : in_file_order(nets.as_table())) {
      const auto& [name, settings] = *kv;
      if (!settings.is_table())
        fail(settings, "net." + name + ": must be a table of pull, idle and volts");
      // [net.P0.7] unquoted is net -> P0 -> 7: the pin P0.7 is meant.
      if (name == "P0" || name == "p0") {
        for (const auto* pin : in_file_order(settings.as_table()))
          read_net(name + "." + pin->first, pin->second);
      } else {
        read_net(name, settings);
      }
    }
  }

  void read_net(const std::string& name, const Value& settings) {
    const std::string where = "net." + name;
    if (!settings.is_table()) fail(settings, where + ": must be a table of pull, idle and volts");
    NetId id = 0;
    try {
      id = m_.nets().net(name);
    } catch (const std::invalid_argument& e) {
      fail(settings, where + ": " + e.what());
    }
    for (const auto* setting : in_file_order(settings.as_table()))
      apply_net_setting(id, where, setting->first, setting->second);
  }

  void apply_net_setting(NetId id, const std::string& where, const std::string& key,
                         const Value& v) {
    Nets& nets = m_.nets();
    const std::string at = where + "." + key;
    if (key == "pull") {
      const std::string s = v.is_string() ? v.as_string().str : "";
      if (s == "up")
        nets.set_pull(id, Pull::Up);
      else if (s == "down")
        nets.set_pull(id, Pull::Down);
      else if (s == "none")
        nets.set_pull(id, Pull::None);
      else
        fail(v, at + ": must be \"up\", \"down\" or \"none\"");
    } else if (key == "idle") {
      const std::string s = v.is_string() ? v.as_string().str : "";
      if (s != "high" && s != "low") fail(v, at + ": must be \"high\" or \"low\"");
      nets.set_idle_level(id, s == "high");
    } else if (key == "volts") {
      const double volts = v.is_floating()  ? v.as_floating()
                           : v.is_integer() ? double(v.as_integer())
                                            : -1;
      if (!(volts >= 0 && volts <= kSupplyVolts)) fail(v, at + ": must be a voltage from 0 to 3.3");
      nets.set_voltage(id, board_driver(), volts);
    } else {
      fail(v, at + ": unknown key (a net has pull, idle and volts)");
    }
  }

  Nets::DriverId board_driver() {
    if (!board_driver_) board_driver_ = m_.nets().add_driver("board");
    return *board_driver_;
  }

  // --- [[part]] ---

  void read_parts(const Value& parts) {
    if (!parts.is_array()) fail(parts, "part: must be [[part]] tables");
    for (const Value& part : parts.as_array()) {
      if (!part.is_table()) fail(part, "part: must be [[part]] tables");
      read_part(part);
    }
  }

  void read_part(const Value& part) {
    const Table& table = part.as_table();
    const auto kind_it = table.find("kind");
    if (kind_it == table.end()) fail(part, "part: no kind = \"...\" given");
    const Value& kind_value = kind_it->second;
    if (!kind_value.is_string()) fail(kind_value, "kind: must be a string such as \"compass\"");
    const std::string kind = kind_value.as_string().str;
    PartOptions options;
    std::map<std::string, unsigned> lines;
    for (const auto* kv : in_file_order(table)) {
      const auto& [key, value] = *kv;
      if (key == "kind") continue;
      options[key] = option_text(key, value);
      lines[key] = line_of(value);
    }
    try {
      m_.attach(kind, options);
    } catch (const OptionError& e) {
      const auto it = lines.find(e.key());
      fail(it != lines.end() ? it->second : line_of(kind_value), e.what());
    } catch (const std::invalid_argument& e) {
      fail(kind_value, "kind = \"" + kind + "\": " + e.what());
    }
  }

  // An option's value as --attach would spell it.
  std::string option_text(const std::string& key, const Value& v) const {
    if (v.is_string()) return v.as_string().str;
    if (v.is_boolean()) return v.as_boolean() ? "1" : "0";
    if (v.is_integer()) return std::to_string(v.as_integer());
    if (v.is_floating()) return toml::format(v);
    if (v.is_array()) {
      std::string joined;
      for (const Value& item : v.as_array()) {
        if (!item.is_string()) fail(item, key + ": a list holds strings only");
        joined += (joined.empty() ? "" : "/") + item.as_string().str;
      }
      return joined;
    }
    fail(v, key + ": must be a string, a number, true or false, or a list of strings");
  }

  // --- [trace] ---

  void read_trace(const Value& trace, BoardTraces& out) const {
    if (!trace.is_table()) fail(trace, "trace: must be a table with vcd, nets and timescale");
    for (const auto* kv : in_file_order(trace.as_table())) {
      const auto& [key, v] = *kv;
      if (key == "vcd") {
        if (!v.is_string() || v.as_string().str.empty()) fail(v, "trace.vcd: must be a file name");
        out.vcd = v.as_string().str;
      } else if (key == "nets") {
        if (!v.is_array()) fail(v, "trace.nets: must be a list of net names");
        for (const Value& item : v.as_array()) {
          if (!item.is_string()) fail(item, "trace.nets: must be a list of net names");
          out.nets.push_back({item.as_string().str, line_of(item)});
        }
      } else if (key == "timescale") {
        out.timescale = v.is_string() ? parse_vcd_timescale(v.as_string().str) : std::nullopt;
        if (!out.timescale)
          fail(v, std::string("trace.timescale: must be one of ") + kVcdTimescales);
      } else {
        fail(v, "trace." + key + ": unknown key (a trace has vcd, nets and timescale)");
      }
    }
  }

  std::string path_;
  Machine& m_;
  std::optional<Nets::DriverId> board_driver_;
};

}  // namespace

std::vector<std::string> BoardTraces::resolve(const Nets& all) const {
  std::vector<std::string> names;
  for (const Name& n : nets) {
    try {
      all.existing(n.net);
    } catch (const std::invalid_argument& e) {
      throw BoardFileError(path + ":" + std::to_string(n.line) + ": trace.nets: " + e.what());
    }
    names.push_back(n.net);
  }
  return names;
}

BoardTraces load_board_file(const std::string& path, Machine& machine) {
  return Reader(path, machine).read();
}

}  // namespace sim
