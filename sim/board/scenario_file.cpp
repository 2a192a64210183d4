// Reading a scenario file: TOML in, steps out, every error one line with the
// file, the line and the key.
#include "board/scenario_file.hpp"

#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <map>

#include "board/toml_reader.hpp"
#include "chip/rtc_calendar.hpp"
#include "core/text_match.hpp"
#include "core/time_text.hpp"
#include "parts/part_options.hpp"

namespace sim {

namespace {

using toml_file::line_of;
using toml_file::Table;
using toml_file::Value;
using Kind = ScenarioStep::Kind;

// One row per action key. The row ties the key to the step kind it produces and to the settings
// read_setting() accepts beside it, so a key missing from its row is refused for that action.
struct Action {
  const char* key;
  Kind kind;
  std::initializer_list<const char*> settings;  // the other keys it takes; "*": part keys too
};

// Several keys may share a kind: press, release and set all give Set, and read_action() tells them
// apart by the key text. A new setting name here also needs a branch in read_setting(), whose
// chain has no final else: a name listed only here would be accepted and its value dropped.
const Action kActions[] = {
    {"expect", Kind::Expect, {"within"}},
    {"expect_no", Kind::ExpectNo, {"for"}},
    {"type", Kind::Type, {}},
    {"wait", Kind::Wait, {}},
    {"until", Kind::Until, {}},
    {"press", Kind::Set, {}},
    {"release", Kind::Set, {}},
    {"set", Kind::Set, {"*"}},
    {"check", Kind::Check, {"*", "tolerance", "at", "within"}},
    {"expect_level", Kind::ExpectLevel, {"net", "within"}},
    {"expect_pulse",
     Kind::ExpectPulse,
     {"net", "width", "tolerance", "count", "hz", "hz_tolerance", "within"}},
    {"expect_edges", Kind::ExpectEdges, {"net", "for", "tolerance"}},
    {"expect_fault", Kind::ExpectFault, {"within"}},
    {"reset", Kind::Reset, {}},
};

std::string action_names() {
  std::string names;
  for (const Action& a : kActions) names += (names.empty() ? "" : ", ") + std::string(a.key);
  return names;
}

// Turns one parsed file into a Scenario. Nothing is collected or skipped on an error: the first
// one throws ScenarioError out of read(), so a caller gets a whole scenario or none.
class Reader {
 public:
  explicit Reader(std::string path) : path_(std::move(path)) {}

  Scenario read() {
    Value root;
    try {
      root = toml_file::parse(path_, "scenario file");
    } catch (const toml_file::Error& e) {
      // The parser's message is passed on unchanged, so callers have one exception type to catch
      // for syntax errors and bad values alike.
      throw ScenarioError(e.what());
    }
    Scenario s;
    s.path = path_;
    // Used when the file has no rtc key, so the scenario still names a start instead of leaving it
    // to the host's clock, the fallback of MachineOptions. This text does not pass through
    // rtc_date(), so an edit must keep the format by hand.
    s.rtc = "2026-12-20T12:00:00";
    // Going through the keys in file order means that, of several bad ones, the one nearest the
    // top is reported.
    for (const auto* kv : toml_file::in_file_order(root.as_table())) {
      const auto& [key, v] = *kv;
      if (key == "board")
        s.board = path_from_here(v, key);
      else if (key == "image")
        s.image = path_from_here(v, key);
      else if (key == "within")
        s.within = span(v, key);
      else if (key == "rtc")
        s.rtc = rtc_date(v);
      else if (key == "step")
        read_steps(v, s);
      else
        fail(v, key + ": unknown key (a scenario has board, image, within, rtc and step)");
    }
    if (s.steps.empty()) fail(1, "no [[step]] given: a scenario needs at least one");
    return s;
  }

 private:
  // The noreturn mark lets span() and part_value() end in a call to fail() without a return value
  // after it.
  [[noreturn]] void fail(unsigned line, const std::string& what) const {
    throw ScenarioError(path_ + ":" + std::to_string(line) + ": " + what);
  }
  [[noreturn]] void fail(const Value& at, const std::string& what) const {
    fail(line_of(at), what);
  }

  // Empty text is refused along with other types, so an empty path, part, net or expected text
  // never gets into a step. check_complete() relies on this when it takes an empty net to mean
  // that none was given.
  std::string string(const Value& v, const std::string& key) const {
    if (!v.is_string() || v.as_string().str.empty()) fail(v, key + ": must be a non-empty string");
    return v.as_string().str;
  }

  // Relative names start at the scenario file's folder, not the working directory:
  // "../boards/a.toml" in "tests/x.toml" becomes "boards/a.toml". The normalising works on the
  // text alone and does not look at the disk, so a missing file is not noticed here.
  std::string path_from_here(const Value& v, const std::string& key) const {
    const std::filesystem::path p = string(v, key);
    if (p.is_absolute()) return p.string();
    return (std::filesystem::path(path_).parent_path() / p).lexically_normal().string();
  }

  std::string rtc_date(const Value& v) const {
    const std::string text = string(v, "rtc");
    if (!rtc::parse_date(text)) fail(v, "rtc: '" + text + "' is not YYYY-MM-DDTHH:MM:SS");
    return text;
  }

  // A span or a time: "500ms", "20us", "1.5s", or a number of seconds.
  Picos span(const Value& v, const std::string& key) const {
    if (v.is_integer() || v.is_floating()) {
      const double s = v.is_integer() ? double(v.as_integer()) : v.as_floating();
      // Written as a negated range test so that nan, which TOML allows as a float, fails it as
      // well.
      if (!(s >= 0 && s < 1.8e7)) fail(v, key + ": must be a time from 0 to 18000000 s");
      return static_cast<Picos>(std::llround(s * double(kPicosPerSecond)));
    }
    if (!v.is_string()) fail(v, key + ": must be a time such as \"500ms\" or a number of seconds");
    const std::string& text = v.as_string().str;
    try {
      // Digits and dots alone carry no unit, so an "s" is added before parsing; "500ms" contains
      // letters and goes to the parser as it is.
      if (!text.empty() && text.find_first_not_of("0123456789.") == std::string::npos)
        return part_options::parse_time(text + "s");  // "2.5": seconds
      return part_options::parse_time(text);
    } catch (const std::invalid_argument& e) {
      fail(v, key + ": " + e.what());
    }
  }

  double number(const Value& v, const std::string& key, double min, double max) const {
    // A value of any other type becomes nan, which fails both comparisons below, so one check
    // covers wrong type and out of range.
    const double x = v.is_integer()    ? double(v.as_integer())
                     : v.is_floating() ? v.as_floating()
                                       : std::nan("");
    if (!(x >= min && x <= max))
      fail(v, key + ": must be a number from " + describe(min) + " to " + describe(max));
    return x;
  }

  // The result is unsigned, so min must not be negative; the callers pass 0 or 1. A float is
  // refused even when it is whole, such as 3.0.
  unsigned long long whole(const Value& v, const std::string& key, long long min,
                           long long max) const {
    if (!v.is_integer() || v.as_integer() < min || v.as_integer() > max)
      fail(v, key + ": must be a whole number from " + std::to_string(min) + " to " +
                  std::to_string(max));
    return static_cast<unsigned long long>(v.as_integer());
  }

  bool level(const Value& v, const std::string& key) const {
    const std::string s = v.is_string() ? v.as_string().str : "";
    if (s != "high" && s != "low") fail(v, key + ": must be \"high\" or \"low\"");
    return s == "high";
  }

  // The TOML type alone picks the kind of PartValue, since the part's own keys are not known here.
  // Integers become doubles, so 1 and 1.0 give the same value, while "1" in quotes stays text.
  PartValue part_value(const Value& v, const std::string& key) const {
    if (v.is_boolean()) return v.as_boolean();
    if (v.is_integer()) return double(v.as_integer());
    if (v.is_floating()) return v.as_floating();
    if (v.is_string()) return v.as_string().str;
    if (v.is_array()) {
      std::vector<std::uint8_t> bytes;
      for (const Value& item : v.as_array())
        bytes.push_back(static_cast<std::uint8_t>(whole(item, key + " (a byte)", 0, 255)));
      if (bytes.empty()) fail(v, key + ": an empty list of bytes");
      return bytes;
    }
    fail(v, key + ": must be true or false, a number, a text or a list of bytes");
  }

  void read_steps(const Value& steps, Scenario& s) const {
    if (!steps.is_array()) fail(steps, "step: must be [[step]] tables");
    for (const Value& step : steps.as_array()) {
      if (!step.is_table()) fail(step, "step: must be [[step]] tables");
      s.steps.push_back(read_step(step));
    }
  }

  // Works in two passes because the action must be known first: "tolerance" is a time for
  // expect_pulse, a count for expect_edges and a plain number for check. The first pass finds the
  // action, the second reads the remaining keys against its row.
  ScenarioStep read_step(const Value& step) const {
    const Table& table = step.as_table();
    const Action* action = nullptr;
    const Value* action_value = nullptr;
    for (const Action& a : kActions) {
      const auto it = table.find(a.key);
      if (it == table.end()) continue;
      // With both expect and type in a step, expect is found first as the earlier row, and the
      // error points at the line of type.
      if (action)
        fail(it->second, std::string("step: one action per step (") + action->key + " and " +
                             a.key + " given)");
      action = &a;
      action_value = &it->second;
    }
    // An empty step has no first entry to take a line from, so the line of the table itself is
    // used.
    if (!action)
      fail(step.as_table().empty() ? line_of(step) : line_of(table.begin()->second),
           "step: no action given (one of " + action_names() + ")");
    ScenarioStep out;
    out.kind = action->kind;
    out.line = line_of(*action_value);
    read_action(*action, *action_value, out);
    for (const auto* kv : toml_file::in_file_order(table)) {
      const auto& [key, v] = *kv;
      // The action's own key is not among its settings, so without this skip read_setting() would
      // refuse it as unknown.
      if (key == action->key) continue;
      read_setting(*action, key, v, out);
    }
    check_complete(*action, out);
    out.summary = summary(*action, out);
    return out;
  }

  void read_action(const Action& a, const Value& v, ScenarioStep& out) const {
    const std::string key = a.key;
    switch (a.kind) {
      case Kind::Expect:
      case Kind::ExpectNo:
      case Kind::Type: out.text = string(v, key); break;
      case Kind::Wait:
      case Kind::Until: out.span = span(v, key); break;
      case Kind::Set:
      case Kind::Check:
        out.part = string(v, key);
        // The two button actions become ordinary part keys: press gives pressed = true and release
        // gives pressed = false. That also satisfies the later check that a Set step names a key.
        if (key == "press" || key == "release") out.keys.emplace_back("pressed", key == "press");
        break;
      case Kind::ExpectLevel:
      case Kind::ExpectPulse: out.level = level(v, key); break;
      case Kind::ExpectEdges: out.edges = whole(v, key, 0, 1LL << 40); break;
      case Kind::Reset:
        // A TOML key needs a value, so reset is written as reset = true; false is refused rather
        // than read as a step that does nothing.
        if (!v.is_boolean() || !v.as_boolean()) fail(v, key + ": must be true");
        break;
      case Kind::ExpectFault: {
        const std::string name = string(v, key);
        if (!fault_from_name(name, out.fault))
          fail(v, key + ": '" + name +
                      "' is not a fault (undefined, prefetch abort, data abort, swi, fiq, any)");
        break;
      }
    }
  }

  void read_setting(const Action& a, const std::string& key, const Value& v,
                    ScenarioStep& out) const {
    bool known = false, part_keys = false;
    std::string allowed;
    for (const char* s : a.settings) {
      if (std::string(s) == "*") {
        part_keys = true;
        continue;
      }
      known = known || key == s;
      allowed += (allowed.empty() ? "" : ", ") + std::string(s);
    }
    // The action's own settings win over part keys. In a check, volts = 1.2 goes to the part but
    // within = "1s" sets the limit; set lists no settings, so there even within is taken as a part
    // key.
    if (!known && part_keys) {
      out.keys.emplace_back(key, part_value(v, key));
      return;
    }
    if (!known)
      fail(v, std::string(a.key) + ": unknown key '" + key + "' (" +
                  (allowed.empty() ? "it takes no other keys" : "it takes " + allowed) + ")");
    if (key == "within") {
      out.within = span(v, key);
    } else if (key == "for") {
      out.span = span(v, key);
    } else if (key == "net") {
      out.net = string(v, key);
    } else if (key == "width") {
      out.width = span(v, key);
    } else if (key == "tolerance" && a.kind == Kind::ExpectPulse) {
      out.width_tolerance = span(v, key);
    } else if (key == "tolerance" && a.kind == Kind::ExpectEdges) {
      out.edges_tolerance = whole(v, key, 0, 1LL << 40);
    } else if (key == "tolerance") {
      // Only check gets this far with a tolerance, as the two branches above take the pulse and
      // edge forms; keep this general one after them.
      out.tolerance = number(v, key, 0, 1e12);
    } else if (key == "count") {
      out.count = static_cast<unsigned>(whole(v, key, 1, 1000000));
    } else if (key == "hz") {
      out.hz = number(v, key, 1e-3, 1e8);
    } else if (key == "hz_tolerance") {
      out.hz_tolerance = number(v, key, 0, 1e8);
    } else if (key == "at") {
      out.at = whole(v, key, 0, 1LL << 32);
    }
  }

  // Runs after all settings are read, because they may come in any order in the file. It points at
  // the action's line, since a missing key has none.
  void check_complete(const Action& a, ScenarioStep& out) const {
    const std::string key = a.key;
    const bool needs_net =
        a.kind == Kind::ExpectLevel || a.kind == Kind::ExpectPulse || a.kind == Kind::ExpectEdges;
    if (needs_net && out.net.empty()) fail(out.line, key + ": needs net = \"...\"");
    // A span of 0 counts as not given, so for = 0 is refused too.
    if ((a.kind == Kind::ExpectNo || a.kind == Kind::ExpectEdges) && out.span == 0)
      fail(out.line, key + ": needs for = \"...\", the span it watches");
    if ((a.kind == Kind::Set || a.kind == Kind::Check) && out.keys.empty())
      fail(out.line, key + ": names no key of the part (such as volts = 1.2)");
    if (a.kind == Kind::ExpectPulse) {
      // A tolerance still at 0 becomes one hundredth of the value: a 20us width gets 200ns either
      // way, and 1000 Hz gets 10 Hz.
      if (out.width && out.width_tolerance == 0) out.width_tolerance = *out.width / 100;
      if (out.hz && out.hz_tolerance == 0) out.hz_tolerance = *out.hz / 100;
    }
  }

  // Hides sim::describe() inside the class, so summary() has to write the sim:: prefix to describe
  // a PartValue that is not a plain number.
  static std::string describe(double x) { return sim::describe(PartValue{x}); }

  // Called after check_complete(), so the tolerances shown are those the step really carries,
  // including the filled-in hundredth.
  static std::string summary(const Action& a, const ScenarioStep& s) {
    const std::string key = a.key;
    switch (a.kind) {
      case Kind::Expect:
      case Kind::Type: return key + " " + quoted(s.text);
      case Kind::ExpectNo: return key + " " + quoted(s.text) + " for " + span_text(s.span);
      case Kind::Wait: return key + " " + span_text(s.span);
      case Kind::Until: return key + " " + seconds_text(s.span);
      case Kind::Set:
      case Kind::Check: {
        if (key == "press" || key == "release") return key + " " + s.part;
        std::string text = key + " " + s.part;
        for (const auto& [k, v] : s.keys) text += " " + k + "=" + sim::describe(v);
        if (s.tolerance) text += " +-" + describe(*s.tolerance);
        return text;
      }
      case Kind::ExpectLevel: return key + " " + s.net + " " + (s.level ? "high" : "low");
      case Kind::ExpectPulse: {
        std::string text = key + " " + s.net + " " + (s.level ? "high" : "low");
        if (s.width) text += " " + span_text(*s.width) + " +-" + span_text(s.width_tolerance);
        if (s.hz) text += " at " + describe(*s.hz) + " Hz +-" + describe(s.hz_tolerance);
        if (s.count > 1) text += " x" + std::to_string(s.count);
        return text;
      }
      case Kind::ExpectEdges:
        return key + " " + s.net + " " + std::to_string(s.edges) +
               (s.edges_tolerance ? " +-" + std::to_string(s.edges_tolerance) : "") + " for " +
               span_text(s.span);
      case Kind::ExpectFault: return key + " " + (s.fault ? fault_name(*s.fault) : "any");
      case Kind::Reset: return key;
    }
    // Each Kind returns from its case above; this gives the function a value on the path after the
    // switch.
    return key;
  }

  std::string path_;
};

}  // namespace

// The path matters beyond opening the file: it heads the error messages raised by the reader and
// is the base for a relative board or image.
Scenario read_scenario_file(const std::string& path) {
  return Reader(path).read();
}

}  // namespace sim
