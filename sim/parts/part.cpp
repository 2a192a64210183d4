// The part registry and the "name:key=value,..." parser.
#include "parts/part.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace sim {

namespace {

// The list is a function-local static, so it is built on the first call. Registrations made by
// other files' static initialisers can therefore run in whatever order the linker gives.
std::vector<PartRegistry::Entry>& entries() {
  static std::vector<PartRegistry::Entry> list;
  return list;
}

// A part's name is how scenarios and views find it: keep it a plain word.
void check_name(const std::string& kind, const std::string& name) {
  bool ok = !name.empty();
  for (char c : name)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '-' || c == '.');
  if (!ok)
    throw OptionError("name", kind + ": name '" + name +
                                  "' must be letters, digits, '_', '-' or '.' (such as led1)");
}

// The kinds whose own options have name= (they log with it) see it too.
bool takes_name_itself(const PartRegistry::Entry& entry) {
  // Decides by searching the usage text, so the wording of a usage line changes behaviour: without
  // "name=" in it, create() takes the name option out before the factory sees it.
  return entry.usage.find("name=") != std::string::npos;
}

std::string known_parts() {
  std::string names;
  for (const auto* e : PartRegistry::all()) names += (names.empty() ? "" : ", ") + e->name;
  return names;
}

}  // namespace

// Entries are held by value in a growing vector. Pointers handed out by find() and all() point
// into it, so they must not be kept across a later add().
void PartRegistry::add(Entry entry) {
  for (const auto& e : entries())
    if (e.name == entry.name) throw std::logic_error("part '" + entry.name + "' registered twice");
  entries().push_back(std::move(entry));
}

const PartRegistry::Entry* PartRegistry::find(std::string_view name) {
  for (const auto& e : entries())
    if (e.name == name) return &e;
  return nullptr;
}

std::vector<const PartRegistry::Entry*> PartRegistry::all() {
  std::vector<const Entry*> out;
  for (const auto& e : entries()) out.push_back(&e);
  std::sort(out.begin(), out.end(),
            [](const Entry* a, const Entry* b) { return a->name < b->name; });
  return out;
}

std::pair<std::string, PartOptions> PartRegistry::parse(std::string_view spec) {
  const std::size_t colon = spec.find(':');
  // Without a colon, `colon` is npos and the whole spec becomes the name.
  std::string name(spec.substr(0, colon));
  if (name.empty())
    throw std::invalid_argument("part '" + std::string(spec) + "' has no name before ':'");
  // A null entry is tolerated here: the options are still split, only without a bare key, and
  // create() reports the unknown kind.
  const Entry* entry = find(name);
  PartOptions options;
  const std::string_view text = colon == std::string_view::npos ? "" : spec.substr(colon + 1);
  std::size_t start = 0;
  // The test is `<=` so that a trailing comma still yields one last, empty item, which is then
  // refused: "a=1," has size 4 and comes round again with start at 4.
  while (!text.empty() && start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view item = text.substr(start, comma - start);
    start = comma + 1;
    const std::size_t eq = item.find('=');
    std::string key, value;
    if (eq == std::string_view::npos && !item.empty() && entry && !entry->bare_key.empty()) {
      key = entry->bare_key;
      value = item;
    } else if (eq == std::string_view::npos || eq == 0) {
      throw std::invalid_argument(name + ": option '" + std::string(item) +
                                  "' is not of the form key=value");
    } else {
      key = item.substr(0, eq);
      // Only the first '=' splits the item, so a value may hold further ones, and it may also be
      // empty.
      value = item.substr(eq + 1);
    }
    // emplace() leaves an existing key alone and returns false. A bare item clashes with its
    // spelled-out key too.
    if (!options.emplace(key, value).second)
      throw OptionError(key, name + ": option '" + key + "' given twice");
  }
  return {std::move(name), std::move(options)};
}

std::unique_ptr<Part> PartRegistry::create(BoardContext& ctx, const std::string& name,
                                           const PartOptions& options) {
  const Entry* entry = find(name);
  if (!entry)
    throw std::invalid_argument("unknown part '" + name + "' (known parts: " + known_parts() + ")");
  PartOptions own = options;
  std::string part_name = name;
  if (const auto it = own.find("name"); it != own.end()) {
    check_name(name, it->second);
    part_name = it->second;
    // This comes after the value has been copied to part_name, because erasing ends the iterator.
    if (!takes_name_itself(*entry)) own.erase(it);
  }
  try {
    std::unique_ptr<Part> part = entry->factory(ctx, own);
    if (part) part->set_name(part_name);
    return part;
  } catch (const OptionError& e) {
    // OptionError derives from std::invalid_argument, so it has to be caught first or its key
    // would be lost.
    throw OptionError(e.key(), std::string(e.what()) + " (usage: " + entry->usage + ")");
  } catch (const std::invalid_argument& e) {
    throw OptionError("", std::string(e.what()) + " (usage: " + entry->usage + ")");
  }
}

std::unique_ptr<Part> PartRegistry::create(BoardContext& ctx, std::string_view spec) {
  const std::string name(spec.substr(0, spec.find(':')));
  // The kind is checked before the options are parsed, so a misspelt kind is reported ahead of any
  // mistake in its options. An empty name is left for parse() to refuse.
  if (!name.empty() && !find(name))
    throw std::invalid_argument("unknown part '" + name + "' (known parts: " + known_parts() + ")");
  const auto [kind, options] = parse(spec);
  return create(ctx, kind, options);
}

}  // namespace sim
