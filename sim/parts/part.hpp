// Parts: the devices wired to the board's pins.
//
// Each part is a faithful model of a real kind of device, written from its
// data sheet's behaviour. It sees the board only through nets (it drives some
// and listens to edges on others), schedules its own events, and reports the
// protocol violations it sees through Log::protocol. Parts never call into
// each other or into the chip.
//
// Parts are created by name from a registry, so the command line
// (--attach name:key=value,...) and the tests attach them the same way.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/nets.hpp"
#include "core/log.hpp"
#include "core/time.hpp"

namespace sim {

struct BoardContext {
  Scheduler& sched;
  Nets& nets;
  Log& log;
};

using PartOptions = std::map<std::string, std::string>;

class Part {
 public:
  virtual ~Part() = default;
  virtual std::string_view kind() const = 0;
};

class PartRegistry {
 public:
  // Throws std::invalid_argument with a message fit for the user on bad
  // options (unknown key, bad pin name, missing required key).
  using Factory = std::function<std::unique_ptr<Part>(BoardContext&, const PartOptions&)>;

  struct Entry {
    std::string name;
    std::string usage;  // "compass:cal=PIN,status=PIN[,fail=1]"
    Factory factory;
  };

  static void add(Entry entry);
  static const Entry* find(std::string_view name);
  static std::vector<const Entry*> all();

  // Parses "name:key=value,key=value" and creates the part.
  static std::unique_ptr<Part> create(BoardContext& ctx, std::string_view spec);
};

// Registers a part at static-initialisation time; use once per part file:
//   static const PartRegistration reg{{"compass", "compass:cal=PIN,...", make}};
struct PartRegistration {
  explicit PartRegistration(PartRegistry::Entry entry) { PartRegistry::add(std::move(entry)); }
};

}  // namespace sim
