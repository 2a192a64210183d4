// What a part shows of its state by name, and what can be set on it while
// it runs: the one interface scenarios, the test harness and a live view use
// to press a button, turn a pot or read a servo's angle.
//
// Each part lists its keys (keys()); Part::set() and Part::get() check the
// key and the value's type against that list before the part sees them, so
// every error names the part, the key and what it takes.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sim {

// A flag, a number, a text, or bytes (an EEPROM's content).
using PartValue = std::variant<bool, double, std::string, std::vector<std::uint8_t>>;

// The alternatives of PartValue, in its order (index() gives the type).
enum class PartValueType { Flag, Number, Text, ByteList };

struct PartKey {
  std::string_view name;
  PartValueType type;
  bool settable;
  std::string_view what;  // "volts on the net (0 to 3.3)"
};

// An unknown key, a key that cannot be set, or a value of the wrong type or
// out of range; the message is worded for the user.
class PartKeyError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

std::string_view type_name(PartValueType t);  // "a flag", "a number", ...
std::string describe(const PartValue& v);     // for messages: 1.5, true, "text", 4 bytes

}  // namespace sim
