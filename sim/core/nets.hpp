// The board's wiring: each port-0 pin is a net.
//
// A net has any number of drivers (the chip's pin logic, parts, a test), each
// releasing it or driving it low or high, and a board-level pull (none, up or
// down). The resolved level is what every listener sees. Two drivers fighting
// is reported with time, pin and who; the net then reads low (a strong low
// usually wins on real boards, and low is what makes a fight visible).
// An undriven net with no pull reads its per-pin idle level (default high:
// CMOS inputs on this board float towards the 5 V-tolerant pad's leakage; a
// documented choice, configurable per pin).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"
#include "core/time.hpp"

namespace sim {

enum class Drive : std::uint8_t { Release, Low, High };
enum class Pull : std::uint8_t { None, Up, Down };

struct Edge {
  Picos time;
  bool level;
};

class Nets {
 public:
  static constexpr unsigned kCount = 32;  // P0.0 .. P0.31
  using DriverId = unsigned;
  using ListenerId = unsigned;
  // Called after the level changed, with Scheduler::now() the edge's time.
  using EdgeListener = std::function<void(unsigned pin, bool level)>;

  Nets(const Scheduler& clock, Log& log);

  // Registers a named driver ("chip", "compass", ...); it starts released on
  // every pin.
  DriverId add_driver(std::string name);
  void drive(unsigned pin, DriverId who, Drive how);
  Drive driving(unsigned pin, DriverId who) const;

  void set_pull(unsigned pin, Pull pull);
  void set_idle_level(unsigned pin, bool level);

  bool level(unsigned pin) const;
  bool driven(unsigned pin) const;  // some driver holds it low or high

  ListenerId on_edge(unsigned pin, EdgeListener listener);
  void remove_listener(ListenerId id);

  // Edge history, kept only for the pins a caller asked for (a toggling pin
  // would otherwise fill memory).
  void keep_history(unsigned pin, bool on = true);
  const std::vector<Edge>& history(unsigned pin) const;
  void clear_history(unsigned pin);

  // "P0.13" -> 13; nothing for anything that does not name a port-0 pin.
  static std::optional<unsigned> parse_pin(std::string_view name);
  static std::string pin_name(unsigned pin);

 private:
  struct Listener {
    ListenerId id;
    EdgeListener fn;
  };
  struct Net {
    std::vector<Drive> drivers;  // indexed by DriverId
    Pull pull = Pull::None;
    bool idle_level = true;
    bool level = true;
    bool keep_history = false;
    std::vector<Edge> history;
    // A deque, so that a callback may add listeners without moving the one
    // being called; removed entries are marked and swept when no callback
    // of this net is running.
    std::deque<Listener> listeners;
    unsigned dispatching = 0;
    bool has_removed = false;
  };

  void resolve(unsigned pin);
  static void sweep(Net& net);

  const Scheduler& clock_;
  Log& log_;
  std::vector<std::string> driver_names_;
  Net nets_[kCount];
  ListenerId last_listener_ = 0;
};

}  // namespace sim
