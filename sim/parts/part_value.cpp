// Part state by key: the checks every part's set() and get() go through.
#include <cstdio>

#include "parts/part.hpp"

namespace sim {

std::string_view type_name(PartValueType t) {
  switch (t) {
    // These words are made to follow "must be " in the message that Part::set() builds.
    case PartValueType::Flag: return "true or false";
    case PartValueType::Number: return "a number";
    case PartValueType::Text: return "a text";
    case PartValueType::ByteList: return "a list of bytes";
  }
  return "?";
}

std::string describe(const PartValue& v) {
  if (const bool* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  if (const double* d = std::get_if<double>(&v)) {
    char buf[32];
    // %g keeps six significant digits, so 3.14159265 shows as 3.14159; the result fits the buffer
    // with room to spare.
    std::snprintf(buf, sizeof buf, "%g", *d);
    return buf;
  }
  if (const std::string* s = std::get_if<std::string>(&v)) return "\"" + *s + "\"";
  // Bytes are the one alternative left at this point. A new alternative in PartValue needs its own
  // test above, or std::get would throw here.
  return std::to_string(std::get<std::vector<std::uint8_t>>(v).size()) + " bytes";
}

namespace {

// The match is exact, with no conversion: a bool is not accepted where a number is wanted.
bool has_type(const PartValue& v, PartValueType t) {
  switch (t) {
    case PartValueType::Flag: return std::holds_alternative<bool>(v);
    case PartValueType::Number: return std::holds_alternative<double>(v);
    case PartValueType::Text: return std::holds_alternative<std::string>(v);
    case PartValueType::ByteList: return std::holds_alternative<std::vector<std::uint8_t>>(v);
  }
  return false;
}

}  // namespace

// Never returns null, since an unknown key ends in bad_value(), which throws. The result points
// into `all`, which the caller supplies so that the list outlives this call.
const PartKey* Part::find_key(const std::string& key, std::vector<PartKey>& all) const {
  all = keys();
  for (const PartKey& k : all)
    if (k.name == key) return &k;
  std::string names;
  for (const PartKey& k : all) names += (names.empty() ? "" : ", ") + std::string(k.name);
  bad_value(key, names.empty() ? "unknown key (a " + std::string(kind()) + " has no keys)"
                               : "unknown key (keys: " + names + ")");
}

void Part::set(const std::string& key, const PartValue& value) {
  std::vector<PartKey> all;
  const PartKey* k = find_key(key, all);
  if (!k->settable) bad_value(key, "can be read, not set");
  if (!has_type(value, k->type))
    bad_value(key, "must be " + std::string(type_name(k->type)) + ", not " + describe(value));
  // By now the key is known, settable and matched by type, so an override may use std::get
  // directly. Checking the range is left to the part.
  on_set(key, value);
}

PartValue Part::get(const std::string& key) const {
  std::vector<PartKey> all;
  find_key(key, all);
  return on_get(key);
}

// Reached when a part lists a settable key but does not override on_set().
void Part::on_set(const std::string& key, const PartValue&) {
  bad_value(key, "can be read, not set");
}

PartValue Part::on_get(const std::string& key) const {
  // No return statement is needed, because bad_value() is declared [[noreturn]].
  bad_value(key, "cannot be read");
}

void Part::bad_value(const std::string& key, const std::string& what) const {
  throw PartKeyError(std::string(kind()) + " '" + part_name_ + "': " + key + ": " + what);
}

}  // namespace sim
