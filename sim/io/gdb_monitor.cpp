/*
 * Looks the trimmed command up in a constant table and runs the function found there. Its text
 * becomes the reply's console output, while the reply's data is OK whether or not a name matched.
 */
#include "io/gdb_monitor.hpp"

#include <string_view>

namespace sim::gdb {

namespace {

struct Command {
  const char* name;
  const char* help;
  std::string (*run)(GdbTarget&);
};

// Declared ahead because the table points to it and its body walks the table.
std::string help(GdbTarget&);

std::string reset(GdbTarget& t) {
  return t.reset() + "\n";
}

constexpr Command kCommands[] = {
    {"help", "lists these commands", help},
    {"reset", "resets the board as its reset pin does; the core stays halted", reset},
};

std::string help(GdbTarget&) {
  std::string out = "monitor commands:\n";
  for (const Command& c : kCommands) out += std::string("  ") + c.name + " - " + c.help + "\n";
  return out;
}

// Returns a view into the caller's text: " reset " gives first 1, last 5 and so 5 characters.
std::string_view trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

Reply monitor(GdbTarget& target, const std::string& command) {
  const std::string_view name = trimmed(command);
  Reply r{"OK"};
  for (const Command& c : kCommands)
    if (name == c.name) {
      r.output = c.run(target);
      return r;
    }
  r.output = "unknown monitor command '" + std::string(name) + "' (monitor help lists them)\n";
  return r;
}

}  // namespace sim::gdb
