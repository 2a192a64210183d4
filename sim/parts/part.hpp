// Parts: the devices wired to the board's nets.
//
// Each part is a faithful model of a real kind of device, written from its
// data sheet's behaviour. It sees the board only through nets (it drives some
// and listens to edges on others), schedules its own events, and reports the
// protocol violations it sees through Log::protocol. Parts never call into
// each other or into the chip.
//
// Parts are created by name from a registry that each part's own file joins
// (see PartRegistration), so the command line (--attach
// name:key=value,...), board files and tests attach them the same way.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "core/nets.hpp"
#include "core/time.hpp"
#include "parts/part_value.hpp"

namespace sim {

class I2cBuses;

struct BoardContext {
  Scheduler& sched;
  Nets& nets;
  Log& log;
  // When set, every net a part's options name is recorded here with its
  // key, so the board can tell which option wired a net wrongly.
  std::vector<std::pair<std::string, NetId>>* named_nets = nullptr;
  // The folder a relative file name in the options is taken from (a board
  // file's own folder); empty: the working directory.
  std::string file_dir = {};
  // When set, I2C parts join their bus here (its watcher tells of
  // addresses nothing acknowledges).
  I2cBuses* i2c_buses = nullptr;
};

using PartOptions = std::map<std::string, std::string>;

// A bad option, with the key it concerns (empty when no single key is to
// blame); the message is worded for the user.
class OptionError : public std::invalid_argument {
 public:
  OptionError(std::string key, const std::string& what)
      : std::invalid_argument(what), key_(std::move(key)) {}
  const std::string& key() const { return key_; }

 private:
  std::string key_;
};

class Part {
 public:
  virtual ~Part() = default;
  virtual std::string_view kind() const = 0;
  // The run ends: files the part writes are brought up to date (a part that
  // writes none has nothing to do).
  virtual void finish() {}
  // Parts that tally timing violations report each kind once, with its
  // worst figure and count, when they go (at the end of a run); this reports
  // what has been tallied so far and starts afresh.
  virtual void report_violations() {}

  // The name the board gives the part (its name= option), else its kind.
  const std::string& name() const { return part_name_; }
  void set_name(std::string name) { part_name_ = std::move(name); }

  // The keys of its state (see part_value.hpp); none by default.
  virtual std::vector<PartKey> keys() const { return {}; }
  // Throw PartKeyError for an unknown key, one that cannot be set, or a
  // value of the wrong type or out of range.
  void set(const std::string& key, const PartValue& value);
  PartValue get(const std::string& key) const;

 protected:
  // Called with a key of keys() and a value of its type.
  virtual void on_set(const std::string& key, const PartValue& value);
  virtual PartValue on_get(const std::string& key) const;
  // A PartKeyError "KIND 'NAME': KEY: WHAT".
  [[noreturn]] void bad_value(const std::string& key, const std::string& what) const;

 private:
  const PartKey* find_key(const std::string& key, std::vector<PartKey>& all) const;
  std::string part_name_;
};

class PartRegistry {
 public:
  // Throws OptionError (or std::invalid_argument) with a message fit for the
  // user on bad options (unknown key, bad net name, missing required key).
  using Factory = std::function<std::unique_ptr<Part>(BoardContext&, const PartOptions&)>;

  struct Entry {
    std::string name;
    std::string usage;  // "compass:cal=NET,status=NET[,fail=1]"
    Factory factory;
    // An item written without "key=" is the value of this key
    // ("pullup:P0.2" for "pullup:net=P0.2"); empty: every item needs a key.
    std::string bare_key = {};
  };

  static void add(Entry entry);
  static const Entry* find(std::string_view name);
  static std::vector<const Entry*> all();

  // "name:key=value,key=value" -> the name and its options. Throws
  // std::invalid_argument.
  static std::pair<std::string, PartOptions> parse(std::string_view spec);
  // Creates a part of kind `name`; the usage line is added to option errors.
  // Every kind takes name=TEXT (letters, digits, '_', '-', '.'), which
  // becomes Part::name() and is passed on to the kinds that log with it.
  static std::unique_ptr<Part> create(BoardContext& ctx, const std::string& name,
                                      const PartOptions& options);
  static std::unique_ptr<Part> create(BoardContext& ctx, std::string_view spec);
};

// Registers a part at static-initialisation time; use once per part file:
//   const PartRegistration kRegistration{{"compass", "compass:cal=NET,...", make}};
// (The parts library is linked whole, so a file nothing else refers to still
// registers its part.)
struct PartRegistration {
  explicit PartRegistration(PartRegistry::Entry entry) { PartRegistry::add(std::move(entry)); }
};

}  // namespace sim
