/*
 * Turns the text of a part's options into nets, flags, numbers, times, paths and spans, and words
 * the errors for what does not fit. Most readers look the key up through value_of(), return the
 * caller's fallback when it is absent, and otherwise convert the text and check it. Failures from
 * lower layers are caught and thrown again as OptionError with the key attached, which
 * PartRegistry::create() then extends with the usage line. Net lookups also record what they
 * resolved in the board context, when it asks for that.
 */
#include "parts/part_options.hpp"

#include <algorithm>
#include <iterator>
#include <string>

#include "core/hex.hpp"
#include "core/numbers.hpp"

namespace sim::part_options {

namespace {

std::string prefix(std::string_view part, const std::string& key, const std::string& value) {
  return std::string(part) + ": " + key + "=" + value;
}

struct SiPrefix {
  char prefix;
  double scale;
};
// Shared by both directions: parse_quantity() reads these letters and with_prefix() writes them.
// Case matters, since 'm' and 'M' are nine powers of ten apart.
constexpr SiPrefix kPrefixes[] = {{'p', 1e-12}, {'n', 1e-9}, {'u', 1e-6}, {'m', 1e-3},
                                  {'k', 1e3},   {'M', 1e6},  {'G', 1e9}};

// 1e-12 -> "1p", 4700 -> "4.7k", 1e9 -> "1G": as the value is written.
std::string with_prefix(double x) {
  // Picks the scale that leaves a mantissa from 1 up to but not including 1000: 4700 fails for G
  // and M, then gives 4.7 with k. Numbers such as 0 or 3.3 fit no entry and are written plainly.
  for (auto it = std::rbegin(kPrefixes); it != std::rend(kPrefixes); ++it) {
    const double mantissa = x / it->scale;
    if (mantissa >= 1 && mantissa < 1000) return format_decimal(mantissa) + it->prefix;
  }
  return format_decimal(x);
}

// Null means the key is absent, which differs from a key given with an empty value. The pointer
// leads into `options` and lasts only as long as that map keeps the entry.
const std::string* value_of(const PartOptions& options, const std::string& key) {
  const auto it = options.find(key);
  return it == options.end() ? nullptr : &it->second;
}

}  // namespace

void check_keys(std::string_view part, const PartOptions& options,
                std::initializer_list<std::string_view> allowed) {
  // The map is walked in key order, so with several unknown keys the alphabetically first one is
  // reported.
  for (const auto& [key, value] : options) {
    if (std::find(allowed.begin(), allowed.end(), key) != allowed.end()) continue;
    std::string list;
    for (auto a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
    throw OptionError(key,
                      std::string(part) + ": unknown option '" + key + "' (options: " + list + ")");
  }
}

std::optional<NetId> optional_net(BoardContext& ctx, std::string_view part,
                                  const PartOptions& options, const std::string& key) {
  const std::string* v = value_of(options, key);
  if (!v) return std::nullopt;
  try {
    const NetId id = ctx.nets.net(*v);
    // Recorded only once the name has resolved, so an absent or badly named net leaves no entry.
    if (ctx.named_nets) ctx.named_nets->emplace_back(key, id);
    return id;
  } catch (const std::invalid_argument& e) {
    // The net lookup does not know which option it serves, so the part and key are added here.
    throw OptionError(key, std::string(part) + ": " + key + ": " + e.what());
  }
}

NetId net(BoardContext& ctx, std::string_view part, const PartOptions& options,
          const std::string& key) {
  const auto id = optional_net(ctx, part, options, key);
  if (!id) throw OptionError(key, std::string(part) + ": option '" + key + "' is required");
  return *id;
}

void distinct_nets(BoardContext& ctx, std::string_view part, const std::vector<KeyedNet>& nets) {
  for (std::size_t i = 0; i < nets.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      // The first test is needed because two absent nets compare equal. If only nets[j] is absent,
      // the comparison itself tells them apart. The error carries the later key of the pair.
      if (!nets[i].net || nets[i].net != nets[j].net) continue;
      throw OptionError(nets[i].key, std::string(part) + ": " + nets[j].key + " and " +
                                         nets[i].key + " are the same net (" +
                                         ctx.nets.name(*nets[i].net) +
                                         "); each pin needs a net of its own");
    }
  }
}

PortNets port_nets(BoardContext& ctx, std::string_view part, const PartOptions& options,
                   const std::array<const char*, 8>& keys, std::vector<KeyedNet>& nets) {
  PortNets port;
  for (unsigned i = 0; i < 8; ++i) {
    port[i] = optional_net(ctx, part, options, keys[i]);
    // Absent pins are added as well, holding no net, and distinct_nets() passes over them.
    nets.push_back({keys[i], port[i]});
  }
  return port;
}

bool flag(std::string_view part, const PartOptions& options, const std::string& key,
          bool fallback) {
  const std::string* v = value_of(options, key);
  if (!v) return fallback;
  if (*v == "1") return true;
  if (*v == "0") return false;
  throw OptionError(key, prefix(part, key, *v) + " must be 0 or 1");
}

bool level(std::string_view part, const PartOptions& options, const std::string& key,
           bool fallback) {
  const std::string* v = value_of(options, key);
  if (!v) return fallback;
  if (*v == "high") return true;
  if (*v == "low") return false;
  throw OptionError(key, prefix(part, key, *v) + " must be low or high");
}

double number(std::string_view part, const PartOptions& options, const std::string& key,
              double fallback, double min, double max) {
  const std::string* v = value_of(options, key);
  // The fallback is returned without a range check, so a caller may use one outside the limits.
  // The limits themselves are accepted values.
  if (!v) return fallback;
  const auto x = parse_decimal(*v);
  const std::string range = "from " + format_decimal(min) + " to " + format_decimal(max);
  if (!x) throw OptionError(key, prefix(part, key, *v) + " must be a number " + range);
  if (*x < min || *x > max) throw OptionError(key, prefix(part, key, *v) + " must be " + range);
  return *x;
}

long long integer(std::string_view part, const PartOptions& options, const std::string& key,
                  long long fallback, long long min, long long max, Shown shown) {
  const std::string* v = value_of(options, key);
  if (!v) return fallback;
  const auto x = parse_integer(*v);
  // Negative limits stay decimal even for Shown::Hex, because the cast to unsigned would turn -1
  // into a huge number.
  const auto show = [shown](long long n) {
    return shown == Shown::Hex && n >= 0 ? hex_wide(static_cast<std::uint64_t>(n))
                                         : std::to_string(n);
  };
  const std::string range = "from " + show(min) + " to " + show(max);
  if (!x) throw OptionError(key, prefix(part, key, *v) + " must be an integer " + range);
  if (*x < min || *x > max) throw OptionError(key, prefix(part, key, *v) + " must be " + range);
  return *x;
}

std::optional<double> parse_quantity(std::string_view text, std::string_view unit) {
  // The unit goes first because it stands after the prefix: "100nF" with unit "F" becomes "100n",
  // then 100 times 1e-9. The size test is strict, so a text that is nothing but the unit is not
  // reduced to an empty one.
  if (!unit.empty() && text.size() > unit.size() && text.substr(text.size() - unit.size()) == unit)
    text.remove_suffix(unit.size());
  double scale = 1;
  if (!text.empty()) {
    // At most one prefix letter is taken; whatever remains has to parse as a plain decimal.
    for (const auto& p : kPrefixes) {
      if (text.back() != p.prefix) continue;
      scale = p.scale;
      text.remove_suffix(1);
      break;
    }
  }
  const auto x = parse_decimal(text);
  if (!x) return std::nullopt;
  return *x * scale;
}

double quantity(std::string_view part, const PartOptions& options, const std::string& key,
                double fallback, double min, double max, std::string_view unit) {
  const std::string* v = value_of(options, key);
  if (!v) return fallback;
  const auto x = parse_quantity(*v, unit);
  // Unreadable text and an out-of-range value share one message, since it shows both the limits
  // and the way to write them.
  if (!x || *x < min || *x > max) {
    throw OptionError(key, prefix(part, key, *v) + " must be a value from " + with_prefix(min) +
                               " to " + with_prefix(max) + " " + std::string(unit) +
                               " (such as 4.7k, 100n)");
  }
  return *x;
}

Picos duration(std::string_view part, const PartOptions& options, const std::string& key,
               Picos fallback) {
  const std::string* v = value_of(options, key);
  if (!v) return fallback;
  try {
    // This is the throwing parse_time() of this namespace, not the one in sim that it wraps.
    return parse_time(*v);
  } catch (const std::invalid_argument& e) {
    throw OptionError(key, std::string(part) + ": " + key + ": " + e.what());
  }
}

std::string in_file_dir(const BoardContext& ctx, const std::string& path) {
  // An empty path is returned as it is, since joining it would name the folder itself. With
  // file_dir "boards", "rom.bin" becomes "boards/rom.bin" while "/tmp/rom.bin" is kept.
  if (ctx.file_dir.empty() || path.empty() || path.front() == '/') return path;
  return ctx.file_dir + "/" + path;
}

std::string file_path(const BoardContext& ctx, const PartOptions& options, const std::string& key,
                      const std::string& fallback) {
  const std::string* v = value_of(options, key);
  return v ? in_file_dir(ctx, *v) : fallback;
}

std::string text(const PartOptions& options, const std::string& key, const std::string& fallback) {
  const std::string* v = value_of(options, key);
  return v ? *v : fallback;
}

Picos parse_time(std::string_view text) {
  // The sim:: qualifier matters: without it the call would find this very function and recurse.
  if (const auto t = sim::parse_time(text)) return *t;
  throw std::invalid_argument("'" + std::string(text) +
                              "' is not a time (such as 2.5, 1s, 500ms, 20us)");
}

std::vector<Span> spans(std::string_view part, const PartOptions& options, const std::string& key) {
  std::vector<Span> out;
  const std::string* v = value_of(options, key);
  if (!v) return out;
  std::string_view text = *v;
  // An empty value gives no spans. A single '/' at the end is ignored because nothing is left
  // after it, but a leading or doubled '/' produces an empty item that fails for want of a '-'.
  while (!text.empty()) {
    const std::size_t slash = std::min(text.find('/'), text.size());
    const std::string_view item = text.substr(0, slash);
    text = slash < text.size() ? text.substr(slash + 1) : std::string_view{};
    const std::size_t dash = item.find('-');
    // The checks throw plain std::invalid_argument on purpose of the handler below, which adds the
    // key, the whole value and the offending span to each.
    try {
      if (dash == std::string_view::npos) throw std::invalid_argument("no '-' between the times");
      const Span s{parse_time(item.substr(0, dash)), parse_time(item.substr(dash + 1))};
      if (s.end <= s.start) throw std::invalid_argument("it ends before it starts");
      // Comparing with the last span is enough, because the accepted ones are already in rising
      // order and do not overlap. After "10ms-120ms", a span starting at 100ms is refused here.
      if (!out.empty() && s.start < out.back().end)
        throw std::invalid_argument("it starts before the span before it ends");
      // Back to back, the line would be let go and taken again at one
      // instant: an edge pair of no width that a bus device could read.
      if (!out.empty() && s.start == out.back().end)
        throw std::invalid_argument("it starts as the span before it ends: make them one span");
      out.push_back(s);
    } catch (const std::invalid_argument& e) {
      throw OptionError(key,
                        prefix(part, key, *v) + ": span '" + std::string(item) + "': " + e.what());
    }
  }
  return out;
}

}  // namespace sim::part_options
