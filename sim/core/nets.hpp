// The board's wiring: named nets with drivers, pulls and a voltage.
//
// Nets 0..31 are the port-0 pins P0.0..P0.31; parts add board nets of their
// own by name ("chain1"), and the board may give nets more names (its pin
// numbers, "pin10"). Every option of a part that takes a pin takes any of
// these names.
//
// Each net has any number of drivers (the chip's pin logic, parts, a test).
// A driver drives push-pull high, push-pull low, open-drain low, or
// nothing. The net's voltage is, in order of strength:
//   - 0 V when any driver pulls it low, 3.3 V when one drives it high. A
//     high against any low is contention, reported with time, net and who
//     (the net then reads low: a strong low usually wins on real boards, and
//     low makes a fight visible). An open-drain low against a pull-up is
//     how open-drain buses work, and is not reported;
//   - the voltage of an analog source a part puts on the undriven net (a
//     potentiometer, a sensor, an RC network: see analog.hpp). Two sources on
//     one net are reported as contention and the first one set counts;
//   - 3.3 V or 0 V from a board pull-up or pull-down resistor;
//   - the net's idle level (default high: CMOS inputs on this board float
//     towards the 5 V-tolerant pad's leakage; a documented choice).
// Digital readers (the GPIO input, parts) see the voltage through the input
// thresholds with hysteresis: high from the rising threshold up, low from
// the falling one down, unchanged in between. A continuously changing
// voltage is not stepped: the net schedules the exact instant its source
// reaches the threshold and changes its level then.
//
// A driver may tell a net its edges late (a UART sends a frame without an
// event per bit while nobody looks): it registers a sync hook, which the
// net calls before anyone else reads it, drives it, or starts to watch it
// (an edge, voltage or drive listener, history), and after such a change.
// The hook brings the net to the driver's level of now and, once watched()
// is true, goes back to telling every edge at its time. A listener that
// only mirrors the level for readers who sync first (the chip's pads) is
// added as not watching.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/analog.hpp"
#include "core/log.hpp"
#include "core/time.hpp"

namespace sim {

using NetId = unsigned;

enum class Drive : std::uint8_t { Release, Low, High, OpenDrainLow };
enum class Pull : std::uint8_t { None, Up, Down };

struct Edge {
  Picos time;
  bool level;
};

// LPC2103 inputs: VIL 0.8 V and VIH 2.0 V guaranteed, about 0.4 V of
// hysteresis. A rising input switches at VIH, a falling one 0.4 V lower.
struct Thresholds {
  double rising = 2.0;
  double falling = 1.6;
};

class Nets {
 public:
  static constexpr unsigned kPins = 32;  // P0.0 .. P0.31 are nets 0 .. 31
  using DriverId = unsigned;
  using ListenerId = unsigned;
  // Called after the level changed, with Scheduler::now() the edge's time.
  using EdgeListener = std::function<void(NetId net, bool level)>;
  using VoltageListener = std::function<void(NetId net, double volts)>;
  // Called when the drivers' verdict changes: some driver now holds the net
  // at `volts` (0 or 3.3), or, with nothing, none does. It runs before the
  // net reads its analog source, so a part whose source follows the driven
  // level (a capacitor the pin charges) may update that source in place and
  // the release shows no glitch.
  using DriveListener = std::function<void(NetId net, std::optional<double> volts)>;

  Nets(Scheduler& sched, Log& log);
  ~Nets();
  Nets(const Nets&) = delete;
  Nets& operator=(const Nets&) = delete;

  // --- names ---
  // The net called `name`: a port-0 pin ("P0.13"), a name the board gave
  // ("pin10"), or a board net, created on first use. Throws
  // std::invalid_argument, worded for the user, for a name that cannot be a
  // net ("P0.40", "pin99", "a b").
  NetId net(std::string_view name);
  std::optional<NetId> find(std::string_view name) const;
  // The net called `name`, which must exist already (to trace it, say);
  // throws std::invalid_argument otherwise.
  NetId existing(std::string_view name) const;
  const std::string& name(NetId net) const;
  // The name a user knows the net by: the board's pin number where it is
  // one ("pin8" for P0.6), else its own name.
  std::string user_name(NetId net) const;
  unsigned count() const { return static_cast<unsigned>(nets_.size()); }
  // Another name for a net (the board's pin numbers).
  void add_alias(const std::string& alias, NetId net);

  // "P0.13" -> 13; nothing for anything that does not name a port-0 pin.
  static std::optional<unsigned> parse_pin(std::string_view name);
  static std::string pin_name(unsigned pin);

  // --- drivers ---
  // Registers a named driver ("chip", "compass", ...); it starts released on
  // every net.
  DriverId add_driver(std::string name);
  unsigned driver_count() const { return static_cast<unsigned>(driver_names_.size()); }
  const std::string& driver_name(DriverId who) const { return driver_names_.at(who); }
  void drive(NetId net, DriverId who, Drive how);
  Drive driving(NetId net, DriverId who) const;
  // Drivers driving the net push-pull (high or low) now.
  std::vector<DriverId> push_pull_drivers(NetId net) const;

  void set_pull(NetId net, Pull pull);
  Pull pull(NetId net) const;
  void set_idle_level(NetId net, bool level);

  // --- analog ---
  // Puts a source on the net for `who` (nullptr takes it off). The source is
  // shared so that a part may keep a handle to what it set.
  void set_source(NetId net, DriverId who, std::shared_ptr<const AnalogSource> source);
  void set_voltage(NetId net, DriverId who, double volts);  // a constant source
  // The net has carried an analog source: traced as a voltage, not a bit.
  bool analog(NetId net) const;
  void mark_analog(NetId net);
  double voltage(NetId net) const;

  void set_thresholds(Thresholds t);
  const Thresholds& thresholds() const { return thresholds_; }

  // --- reading ---
  bool level(NetId net) const;
  bool driven(NetId net) const;  // some driver holds it low or high

  ListenerId on_edge(NetId net, EdgeListener listener, bool watches = true);
  // Called when the voltage changes: every edge of a digital net, a new
  // analog source or value, and each threshold crossing of a changing one.
  ListenerId on_voltage(NetId net, VoltageListener listener);
  ListenerId on_drive(NetId net, DriveListener listener);
  void remove_listener(ListenerId id);

  // Edge history, kept only for the nets a caller asked for (a toggling net
  // would otherwise fill memory).
  void keep_history(NetId net, bool on = true);
  const std::vector<Edge>& history(NetId net) const;
  void clear_history(NetId net);

  // --- late edges ---
  // `sync` (nullptr: none) brings the net up to date for `who`, the one
  // driver that may tell it edges late.
  void set_sync(NetId net, DriverId who, std::function<void()> sync);
  // Runs the net's sync hook, if any (not from inside it).
  void sync(NetId net) const;
  // Something besides the syncing driver sees the net at the time it
  // changes: a watching listener, history, another driver or a source.
  bool watched(NetId net) const;

 private:
  struct Listener {
    ListenerId id;
    EdgeListener edge;
    VoltageListener volts;
    DriveListener drive;
    bool watches = true;
  };
  struct Source {
    DriverId who;
    std::shared_ptr<const AnalogSource> source;
  };
  struct Net {
    std::string name;
    std::vector<Drive> drivers;  // indexed by DriverId
    std::vector<Source> sources;
    Pull pull = Pull::None;
    bool idle_level = true;
    bool level = true;
    double volts = kSupplyVolts;
    bool analog = false;
    bool from_source = false;  // the voltage is the first source's
    bool keep_history = false;
    std::vector<Edge> history;
    Scheduler::Id crossing = 0;  // the pending threshold crossing
    // A deque, so that a callback may add listeners without moving the one
    // being called; removed entries are marked and swept when no callback
    // of this net is running.
    std::deque<Listener> listeners;
    unsigned dispatching = 0;
    bool has_removed = false;
    bool has_voltage_listeners = false;
    std::optional<double> driven_volts;  // the drivers' verdict, for drive listeners
    std::function<void()> sync;
    DriverId sync_driver = 0;
    mutable bool syncing = false;
  };

  Net& at(NetId net, const char* what);
  const Net* find_net(NetId net) const;
  NetId add_net(std::string name);
  void check_new_name(std::string_view name) const;  // throws for a name no net can have
  ListenerId add_listener(NetId net, Listener l);
  void sync_net(const Net& n) const;
  void resolve(NetId id);
  void settle(NetId id, double volts, bool level);
  void notify_drive(NetId id, std::optional<double> volts);
  void schedule_crossing(NetId id, bool level);
  void report_contention(const Net& n, const std::string& what);
  static void sweep(Net& net);

  Scheduler& sched_;
  Log& log_;
  Thresholds thresholds_;
  std::vector<std::string> driver_names_;
  std::deque<Net> nets_;  // a deque: adding a net never moves another
  std::map<std::string, NetId, std::less<>> names_;
  ListenerId last_listener_ = 0;
};

}  // namespace sim
