// The part registry and the "name:key=value,..." parser.
//
// The parts that ship with the simulator are listed here rather than
// registering themselves from their own files: a static library drops an
// object file nothing refers to, and with it such a registration.
#include "parts/part.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "parts/compass.hpp"
#include "parts/part_options.hpp"

namespace sim {

namespace {

struct Registry {
  std::vector<PartRegistry::Entry> entries;
  bool builtins_added = false;
};

Registry& registry() {
  static Registry r;
  return r;
}

void add_entry(Registry& r, PartRegistry::Entry entry) {
  for (const auto& e : r.entries)
    if (e.name == entry.name) throw std::logic_error("part '" + entry.name + "' registered twice");
  r.entries.push_back(std::move(entry));
}

Registry& with_builtins() {
  Registry& r = registry();
  if (!r.builtins_added) {
    r.builtins_added = true;
    add_entry(r, Compass::entry());
  }
  return r;
}

std::string known_parts() {
  std::string names;
  for (const auto* e : PartRegistry::all()) names += (names.empty() ? "" : ", ") + e->name;
  return names;
}

PartOptions parse_options(std::string_view part, std::string_view text) {
  PartOptions options;
  if (text.empty()) return options;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view item = text.substr(start, comma - start);
    const std::size_t eq = item.find('=');
    if (item.empty() || eq == std::string_view::npos || eq == 0)
      throw std::invalid_argument(std::string(part) + ": option '" + std::string(item) +
                                  "' is not of the form key=value");
    std::string key(item.substr(0, eq));
    if (!options.emplace(key, std::string(item.substr(eq + 1))).second)
      throw std::invalid_argument(std::string(part) + ": option '" + key + "' given twice");
    start = comma + 1;
  }
  return options;
}

}  // namespace

void PartRegistry::add(Entry entry) {
  add_entry(registry(), std::move(entry));
}

const PartRegistry::Entry* PartRegistry::find(std::string_view name) {
  for (const auto& e : with_builtins().entries)
    if (e.name == name) return &e;
  return nullptr;
}

std::vector<const PartRegistry::Entry*> PartRegistry::all() {
  std::vector<const Entry*> out;
  for (const auto& e : with_builtins().entries) out.push_back(&e);
  std::sort(out.begin(), out.end(),
            [](const Entry* a, const Entry* b) { return a->name < b->name; });
  return out;
}

std::unique_ptr<Part> PartRegistry::create(BoardContext& ctx, std::string_view spec) {
  const std::size_t colon = spec.find(':');
  const std::string_view name = spec.substr(0, colon);
  if (name.empty())
    throw std::invalid_argument("part '" + std::string(spec) + "' has no name before ':'");
  const Entry* entry = find(name);
  if (!entry)
    throw std::invalid_argument("unknown part '" + std::string(name) +
                                "' (known parts: " + known_parts() + ")");
  const std::string_view rest = colon == std::string_view::npos ? "" : spec.substr(colon + 1);
  try {
    return entry->factory(ctx, parse_options(name, rest));
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(std::string(e.what()) + " (usage: " + entry->usage + ")");
  }
}

namespace part_options {

void check_keys(std::string_view part, const PartOptions& options,
                std::initializer_list<std::string_view> allowed) {
  for (const auto& [key, value] : options) {
    if (std::find(allowed.begin(), allowed.end(), key) != allowed.end()) continue;
    std::string list;
    for (auto a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
    throw std::invalid_argument(std::string(part) + ": unknown option '" + key +
                                "' (options: " + list + ")");
  }
}

std::optional<unsigned> optional_pin(std::string_view part, const PartOptions& options,
                                     const std::string& key) {
  const auto it = options.find(key);
  if (it == options.end()) return std::nullopt;
  const auto pin = Nets::parse_pin(it->second);
  if (!pin)
    throw std::invalid_argument(std::string(part) + ": " + key + "=" + it->second +
                                " is not a port-0 pin (P0.0 to P0.31)");
  return pin;
}

unsigned pin(std::string_view part, const PartOptions& options, const std::string& key) {
  const auto p = optional_pin(part, options, key);
  if (!p) throw std::invalid_argument(std::string(part) + ": option '" + key + "' is required");
  return *p;
}

bool flag(std::string_view part, const PartOptions& options, const std::string& key,
          bool fallback) {
  const auto it = options.find(key);
  if (it == options.end()) return fallback;
  if (it->second == "1") return true;
  if (it->second == "0") return false;
  throw std::invalid_argument(std::string(part) + ": " + key + "=" + it->second +
                              " must be 0 or 1");
}

}  // namespace part_options

}  // namespace sim
