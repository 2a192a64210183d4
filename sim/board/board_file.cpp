// Reading a board file: TOML in, nets set and parts attached, every error
// one line with the file, the line and the key.
#include "board/board_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string_view>
#include <toml.hpp>

#include "board/toml_reader.hpp"
#include "core/numbers.hpp"
#include "core/utf8.hpp"
#include "io/vcd.hpp"
#include "parts/part.hpp"

namespace sim {

namespace {

using toml_file::in_file_order;
using toml_file::line_of;
using Value = toml_file::Value;
using Table = toml_file::Table;

// What a value is, for a message that says what was wanted instead.
std::string type_name(const Value& v) {
  switch (v.type()) {
    case toml::value_t::string: return "a string";
    case toml::value_t::integer: return "an integer";
    case toml::value_t::floating: return "a decimal number";
    case toml::value_t::boolean: return "true or false";
    case toml::value_t::array: return "a list";
    case toml::value_t::table: return "a table";
    case toml::value_t::empty: return "nothing";
    default: return "a date or time";
  }
}
std::string not_(const Value& v) {
  return ", not " + type_name(v);
}

// Carries one board file onto the machine as it is read: nets and parts take effect at once, so an
// error halfway leaves the machine with what came before it. The path goes into the messages of
// fail(), the folder into relative file names.
class Reader {
 public:
  Reader(std::string path, Machine& machine)
      : path_(std::move(path)),
        file_dir_(std::filesystem::path(path_).parent_path().string()),
        m_(machine) {}

  // Looks at the top-level keys before touching the machine, so a misspelt table fails with
  // nothing wired. Nets, parts and trace are then read in this fixed order, wherever they stand in
  // the file, and a table that is left out is skipped.
  BoardTraces read() {
    const Value root = parse();
    BoardTraces traces{path_, {}, 0, {}, 0, std::nullopt};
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
  // Being noreturn, it lets a caller such as option_text() end in a failure without returning a
  // value.
  [[noreturn]] void fail(unsigned line, const std::string& what) const {
    throw BoardFileError(path_ + ":" + std::to_string(line) + ": " + what);
  }
  [[noreturn]] void fail(const Value& at, const std::string& what) const {
    fail(line_of(at), what);
  }

  Value parse() const {
    try {
      return toml_file::parse(path_, "board file");
    } catch (const toml_file::Error& e) {
      // The parser's text goes on unchanged, with no path or line put in front. Only the type
      // changes, so that a syntax error is caught like a wrong key.
      throw BoardFileError(e.what());
    }
  }

  // --- [net.NAME] ---

  void read_nets(const Value& nets) {
    if (!nets.is_table()) fail(nets, "net: must be tables such as [net.\"P0.2\"]" + not_(nets));
    for (const auto* kv : in_file_order(nets.as_table())) {
      const auto& [name, settings] = *kv;
      if (!settings.is_table())
        fail(settings,
             "net." + name + ": must be a table of pull, idle and volts" + not_(settings));
      // [net.P0.7] unquoted is net -> P0 -> 7: the pin P0.7 is meant.
      if (name == "P0" || name == "p0") {
        // Puts the name back together, key "7" under P0 giving "P0.7". A setting written straight
        // into [net.P0], such as pull = "up", becomes the net name "P0.pull" and is refused by
        // read_net(), as its value is not a table.
        for (const auto* pin : in_file_order(settings.as_table()))
          read_net(name + "." + pin->first, pin->second);
      } else {
        read_net(name, settings);
      }
    }
  }

  // Checks for a table itself, since for the pins under P0 read_nets() has only looked at the
  // table around them.
  void read_net(const std::string& name, const Value& settings) {
    const std::string where = "net." + name;
    if (!settings.is_table())
      fail(settings, where + ": must be a table of pull, idle and volts" + not_(settings));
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
    // Checked ahead of the as_string() calls below, which would throw the TOML library's own error
    // on another type instead of a BoardFileError.
    if ((key == "pull" || key == "idle") && !v.is_string())
      fail(v, at + ": must be a string (" +
                  (key == "pull" ? "\"up\", \"down\" or \"none\"" : "\"high\" or \"low\"") + ")" +
                  not_(v));
    if (key == "pull") {
      const std::string s = v.as_string().str;
      if (s == "up")
        nets.set_pull(id, Pull::Up);
      else if (s == "down")
        nets.set_pull(id, Pull::Down);
      else if (s == "none")
        nets.set_pull(id, Pull::None);
      else
        fail(v, at + ": must be \"up\", \"down\" or \"none\"");
    } else if (key == "idle") {
      const std::string s = v.as_string().str;
      if (s != "high" && s != "low") fail(v, at + ": must be \"high\" or \"low\"");
      nets.set_idle_level(id, s == "high");
    } else if (key == "volts") {
      if (!v.is_floating() && !v.is_integer())
        fail(v, at + ": must be a number (a voltage from 0 to " + format_decimal(kSupplyVolts) +
                    ")" + not_(v));
      const double volts = v.is_floating() ? v.as_floating() : double(v.as_integer());
      // Written as a negated range so that nan, which TOML allows, fails as well: its comparisons
      // are false, where volts < 0 || volts > kSupplyVolts would let it through.
      if (!(volts >= 0 && volts <= kSupplyVolts))
        fail(v, at + ": must be a voltage from 0 to " + format_decimal(kSupplyVolts));
      nets.set_voltage(id, board_driver(), volts);
    } else {
      fail(v, at + ": unknown key (a net has pull, idle and volts)");
    }
  }

  // Added at the first volts setting and then shared by the nets of this file, so a board without
  // voltages gets no extra driver.
  Nets::DriverId board_driver() {
    if (!board_driver_) board_driver_ = m_.nets().add_driver("board");
    return *board_driver_;
  }

  // --- [[part]] ---

  void read_parts(const Value& parts) {
    if (!parts.is_array()) fail(parts, "part: must be [[part]] tables" + not_(parts));
    for (const Value& part : parts.as_array()) {
      if (!part.is_table()) fail(part, "part: must be [[part]] tables" + not_(part));
      read_part(part);
    }
  }

  // Turns one table into the kind and the option texts that attach() takes. What the options mean
  // is left to attach(), so the line of each key is kept to place an error afterwards.
  void read_part(const Value& part) {
    const Table& table = part.as_table();
    const auto kind_it = table.find("kind");
    if (kind_it == table.end()) fail(part, "part: no kind = \"...\" given");
    const Value& kind_value = kind_it->second;
    if (!kind_value.is_string())
      fail(kind_value, "kind: must be a string such as \"compass\"" + not_(kind_value));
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
      m_.attach(kind, options, file_dir_);
    } catch (const OptionError& e) {
      // An error can name a key the table does not hold, which has no line; the line of kind
      // stands in for it.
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
    if (v.is_floating()) return format_decimal(v.as_floating());
    if (v.is_array()) {
      std::string joined;
      // ["a", "b"] becomes "a/b": the separator is put in only once there is text in front. An
      // empty list gives an empty string.
      for (const Value& item : v.as_array()) {
        if (!item.is_string()) fail(item, key + ": a list holds strings only" + not_(item));
        joined += (joined.empty() ? "" : "/") + item.as_string().str;
      }
      return joined;
    }
    fail(v, key + ": must be a string, a number, true or false, or a list of strings" + not_(v));
  }

  // --- [trace] ---

  void read_trace(const Value& trace, BoardTraces& out) const {
    if (!trace.is_table())
      fail(trace, "trace: must be a table with vcd, nets and timescale" + not_(trace));
    out.line = line_of(trace);
    for (const auto* kv : in_file_order(trace.as_table())) {
      const auto& [key, v] = *kv;
      if (key == "vcd") {
        if (!v.is_string()) fail(v, "trace.vcd: must be a string (a file name)" + not_(v));
        // Must come before in_file_dir(), which calls front() on the name.
        if (v.as_string().str.empty()) fail(v, "trace.vcd: must be a file name");
        out.vcd = in_file_dir(v.as_string().str);
        out.vcd_line = line_of(v);
      } else if (key == "nets") {
        if (!v.is_array()) fail(v, "trace.nets: must be a list of net names" + not_(v));
        for (const Value& item : v.as_array()) {
          if (!item.is_string())
            fail(item, "trace.nets: must be a list of net names (strings)" + not_(item));
          // Only written down here; resolve() looks the names up later. Each keeps its own line,
          // so that in a list spread over several lines the error points at the right one.
          out.nets.push_back({item.as_string().str, line_of(item)});
        }
      } else if (key == "timescale") {
        // A value that is not a string and a string that is no timescale both end as nullopt, and
        // so share one message.
        out.timescale = v.is_string() ? parse_vcd_timescale(v.as_string().str) : std::nullopt;
        if (!out.timescale)
          fail(v, std::string("trace.timescale: must be one of ") + kVcdTimescales);
      } else {
        fail(v, "trace." + key + ": unknown key (a trace has vcd, nets and timescale)");
      }
    }
  }

  // A relative file name is taken from the board file's folder.
  std::string in_file_dir(const std::string& name) const {
    // With the board file at boards/a.toml, "out.vcd" becomes "boards/out.vcd", while
    // "/tmp/out.vcd" stays as it is. The name must not be empty.
    if (file_dir_.empty() || name.front() == '/') return name;
    return file_dir_ + "/" + name;
  }

  // Declared before file_dir_, whose initialiser reads it: members are initialised in the order
  // they are declared.
  std::string path_;
  std::string file_dir_;
  Machine& m_;
  std::optional<Nets::DriverId> board_driver_;
};

}  // namespace

// Calls existing() only for the exception it throws on an unknown name, and returns the names as
// the file spells them, in its order. The first unknown name ends it.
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

std::string BoardTraces::vcd_without_nets() const {
  return path + ":" + std::to_string(vcd_line) +
         ": trace.vcd: no nets to trace (nets = [...] in [trace], or --trace NETS)";
}

std::string BoardTraces::nets_without_vcd() const {
  // An empty list has no first name to point at, so the line of [trace] is given instead.
  const unsigned at = nets.empty() ? line : nets.front().line;
  return path + ":" + std::to_string(at) +
         ": trace.nets: no VCD file to write them to (vcd = \"FILE\" in [trace], or --vcd FILE)";
}

BoardTraces load_board_file(const std::string& path, Machine& machine) {
  return Reader(path, machine).read();
}

}  // namespace sim
