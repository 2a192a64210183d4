// Reading a part's options, with errors worded for the user.
//
// Every helper throws OptionError naming the part and the key, so that
// "--attach compass:cal=P0.40" tells the person exactly what is wrong.
#pragma once

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/nets.hpp"
#include "core/time.hpp"
#include "parts/part.hpp"

namespace sim::part_options {

// Rejects any key not in `allowed`.
void check_keys(std::string_view part, const PartOptions& options,
                std::initializer_list<std::string_view> allowed);

// A net by any of its names (P0.13, pin10, a board net), created if it is a
// new board net; `net` requires the key.
NetId net(BoardContext& ctx, std::string_view part, const PartOptions& options,
          const std::string& key);
std::optional<NetId> optional_net(BoardContext& ctx, std::string_view part,
                                  const PartOptions& options, const std::string& key);

// Rejects two options that name the same net ("ser" and "srclk" both P0.4):
// each pin of a device needs a net of its own. Absent options are skipped.
struct KeyedNet {
  std::string key;
  std::optional<NetId> net;
};
void distinct_nets(BoardContext& ctx, std::string_view part, const std::vector<KeyedNet>& nets);

// An eight-bit parallel port of optional pins, named by `keys` from bit 0
// up; each is also added to `nets` for distinct_nets.
using PortNets = std::array<std::optional<NetId>, 8>;
PortNets port_nets(BoardContext& ctx, std::string_view part, const PartOptions& options,
                   const std::array<const char*, 8>& keys, std::vector<KeyedNet>& nets);

// "0" or "1"; `fallback` when the key is absent.
bool flag(std::string_view part, const PartOptions& options, const std::string& key, bool fallback);

// "low" or "high"; `fallback` when the key is absent.
bool level(std::string_view part, const PartOptions& options, const std::string& key,
           bool fallback);

// Numbers are written as core/numbers.hpp says, and so are the limits in
// the messages ("volts=5 must be from 0 to 3.3").

// A decimal number within [min, max]; `fallback` when the key is absent.
double number(std::string_view part, const PartOptions& options, const std::string& key,
              double fallback, double min, double max);

// An integer, decimal or 0x-hexadecimal, within [min, max]; `fallback` when
// the key is absent. Shown::Hex gives the limits in hexadecimal, for an
// option people write that way (an address, a serial number).
enum class Shown { Decimal, Hex };
long long integer(std::string_view part, const PartOptions& options, const std::string& key,
                  long long fallback, long long min, long long max, Shown shown = Shown::Decimal);

// A value with an optional SI prefix and unit: "4.7k", "100nF", "1Mohm",
// "0.1u" (prefixes p n u m k M G; the unit, if given, must be `unit`), within
// [min, max]; `fallback` when the key is absent.
double quantity(std::string_view part, const PartOptions& options, const std::string& key,
                double fallback, double min, double max, std::string_view unit);
// The same for one value already split out of a list.
std::optional<double> parse_quantity(std::string_view text, std::string_view unit);

// A time option ("20ms", "2.5" seconds); `fallback` when the key is absent.
Picos duration(std::string_view part, const PartOptions& options, const std::string& key,
               Picos fallback);

// A file name, relative ones taken from ctx.file_dir; `fallback` (as it is)
// when the key is absent.
std::string file_path(const BoardContext& ctx, const PartOptions& options, const std::string& key,
                      const std::string& fallback);
std::string in_file_dir(const BoardContext& ctx, const std::string& path);

// The text of a key as given; `fallback` when the key is absent.
std::string text(const PartOptions& options, const std::string& key, const std::string& fallback);

// A time: "150us", "20ms", "1.5s", "2.5" (seconds; also "ps", "ns").
Picos parse_time(std::string_view text);  // throws std::invalid_argument

// Time spans "START-END", several joined by '/': "10ms-120ms/1s-1.2s". Each
// must end after it starts and start after the one before it ends.
struct Span {
  Picos start, end;
};
std::vector<Span> spans(std::string_view part, const PartOptions& options, const std::string& key);

}  // namespace sim::part_options
