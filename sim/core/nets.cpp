// Net resolution: drivers, analog sources, pull and idle level; thresholds;
// edges, voltage changes and their history.
//
// A net is re-resolved only when one of its inputs changes (a driver, a
// source, the pull, the idle level) or when its analog source reaches a
// threshold, so a quiet board costs nothing. Listeners are kept in a deque
// so that one may attach or detach listeners, drive nets or create nets from
// inside its own callback without invalidating the one being called.
#include "core/nets.hpp"

#include <stdexcept>
#include <string>

namespace sim {

namespace {

const char* drive_word(Drive d) {
  switch (d) {
    case Drive::Low: return "low";
    case Drive::High: return "high";
    case Drive::OpenDrainLow: return "low (open drain)";
    case Drive::Release: return "nothing";
  }
  return "?";
}

bool is_low(Drive d) {
  return d == Drive::Low || d == Drive::OpenDrainLow;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_';
}

// Board net names: a letter or '_', then letters, digits and '_'.
bool valid_net_name(std::string_view name) {
  if (name.empty() || is_digit(name[0])) return false;
  for (char c : name)
    if (!is_name_char(c)) return false;
  return true;
}

// Only chooses the wording of a refusal, yet it means net() never creates a net whose name starts
// with P and a digit, such as "p1".
bool looks_like_port_pin(std::string_view name) {
  return name.size() >= 2 && (name[0] == 'P' || name[0] == 'p') && is_digit(name[1]);
}

// "pin" and at least one digit, nothing else: "pin8" matches, "pin" and "pin8a" do not.
// user_name() uses it too, to tell pin numbers from other aliases.
bool looks_like_board_pin(std::string_view name) {
  if (name.size() < 4 || name.substr(0, 3) != "pin") return false;
  for (char c : name.substr(3))
    if (!is_digit(c)) return false;
  return true;
}

}  // namespace

Nets::Nets(Scheduler& sched, Log& log) : sched_(sched), log_(log) {
  // The pins must be the first nets added, in order: find() returns the number parsed from "P0.13"
  // directly as the net's id.
  for (unsigned pin = 0; pin < kPins; ++pin) add_net(pin_name(pin));
}

Nets::~Nets() {
  // A pending crossing calls back into this object, so none may stay in the scheduler after it is
  // gone.
  for (Net& n : nets_) sched_.cancel(n.crossing);
}

// --- names -------------------------------------------------------------------

NetId Nets::add_net(std::string name) {
  const NetId id = count();
  names_.emplace(name, id);
  Net& n = nets_.emplace_back();
  n.name = std::move(name);
  // One released slot for each driver registered so far. add_driver() does the same from the other
  // side, so every net's list is as long as driver_names_ and a DriverId indexes it directly.
  n.drivers.assign(driver_names_.size(), Drive::Release);
  return id;
}

std::optional<NetId> Nets::find(std::string_view name) const {
  // Pins are parsed rather than looked up, so "p0.13" in lower case finds the same net as "P0.13".
  if (const auto pin = parse_pin(name)) return *pin;
  const auto it = names_.find(name);
  if (it == names_.end()) return std::nullopt;
  return it->second;
}

NetId Nets::existing(std::string_view name) const {
  if (const auto id = find(name)) return *id;
  // Throws its own, more precise message for a name that could not be a net; only a well-formed
  // but unknown name gets to the line below.
  check_new_name(name);
  throw std::invalid_argument("no net '" + std::string(name) + "' on this board");
}

NetId Nets::net(std::string_view name) {
  if (const auto id = find(name)) return *id;
  check_new_name(name);
  return add_net(std::string(name));
}

// Goes from the most specific complaint to the most general: "P0.40" would also fail the last test
// for its dot, but the user is better served by the range of valid pins.
void Nets::check_new_name(std::string_view name) const {
  const std::string quoted = "'" + std::string(name) + "'";
  if (looks_like_port_pin(name))
    throw std::invalid_argument(quoted + " is not a port-0 pin (P0.0 to P0.31)");
  if (looks_like_board_pin(name)) {
    // Counts up from pin0 to the first gap, so the message shows the range this board really has:
    // aliases pin0 to pin20 give 21, and "pin0 to pin20". With no aliases the range is left out.
    unsigned pins = 0;
    while (names_.count("pin" + std::to_string(pins))) ++pins;
    throw std::invalid_argument(quoted + " is not one of the board's pin numbers" +
                                (pins ? " (pin0 to pin" + std::to_string(pins - 1) + ")" : ""));
  }
  if (!valid_net_name(name))
    throw std::invalid_argument(quoted +
                                " is not a net name (a pin such as P0.13 or pin10, or a board "
                                "net named with letters, digits and '_')");
}

const std::string& Nets::name(NetId id) const {
  return nets_.at(id).name;
}

std::string Nets::user_name(NetId id) const {
  // Walks the whole map, in name order; if a net has several pin numbers, the one that sorts first
  // is returned ("pin10" before "pin9").
  for (const auto& [alias, net] : names_)
    if (net == id && looks_like_board_pin(alias)) return alias;
  return name(id);
}

void Nets::add_alias(const std::string& alias, NetId id) {
  if (id >= count()) throw std::out_of_range("Nets::add_alias: no net " + std::to_string(id));
  if (!names_.emplace(alias, id).second)
    throw std::invalid_argument("net name '" + alias + "' is taken");
}

std::optional<unsigned> Nets::parse_pin(std::string_view name) {
  if (name.size() < 4 || (name[0] != 'P' && name[0] != 'p') || name[1] != '0' || name[2] != '.')
    return std::nullopt;
  const std::string_view digits = name.substr(3);
  // One spelling for each pin: "P0.7" is accepted, "P0.07" and "P0.007" are not. The size check
  // above guarantees at least one character here, and two digits at most cannot overflow n.
  if (digits.size() > 2 || (digits.size() == 2 && digits[0] == '0')) return std::nullopt;
  unsigned n = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n >= kPins) return std::nullopt;
  return n;
}

std::string Nets::pin_name(unsigned pin) {
  return "P0." + std::to_string(pin);
}

// --- drivers and pulls -----------------------------------------------------------

Nets::Net& Nets::at(NetId id, const char* what) {
  // For calls that change a net: an unknown id throws, with the method's name in the text. Most
  // readers go through find_net() instead and answer with a neutral value such as false or 0.
  if (id >= count())
    throw std::out_of_range(std::string("Nets::") + what + ": no net " + std::to_string(id));
  return nets_[id];
}

const Nets::Net* Nets::find_net(NetId id) const {
  return id < count() ? &nets_[id] : nullptr;
}

Nets::DriverId Nets::add_driver(std::string name) {
  const DriverId id = driver_count();
  driver_names_.push_back(std::move(name));
  for (Net& n : nets_) n.drivers.push_back(Drive::Release);
  return id;
}

void Nets::drive(NetId id, DriverId who, Drive how) {
  Net& n = at(id, "drive");
  if (who >= driver_count())
    throw std::out_of_range("Nets::drive: no driver " + std::to_string(who));
  Drive& slot = n.drivers[who];
  // Repeating a drive does nothing at all: no new resolution, and no second report of a contention
  // that still stands.
  if (slot == how) return;
  // When anyone but the syncing driver changes the net, its late edges must first be brought up to
  // now under the old drive. The second sync, after the change, lets the hook see what watched()
  // says now. The syncing driver's own calls skip both, since they are how it tells its edges.
  const bool other = n.sync && who != n.sync_driver;
  if (other) sync_net(n);
  slot = how;
  resolve(id);
  if (other) sync_net(n);
}

Drive Nets::driving(NetId id, DriverId who) const {
  const Net* n = find_net(id);
  if (n) sync_net(*n);
  return n && who < n->drivers.size() ? n->drivers[who] : Drive::Release;
}

std::vector<Nets::DriverId> Nets::push_pull_drivers(NetId id) const {
  std::vector<DriverId> out;
  if (const Net* n = find_net(id)) {
    sync_net(*n);
    // Open-drain lows are left out: only drivers that push the net actively either way are listed.
    for (DriverId i = 0; i < n->drivers.size(); ++i)
      if (n->drivers[i] == Drive::Low || n->drivers[i] == Drive::High) out.push_back(i);
  }
  return out;
}

void Nets::set_pull(NetId id, Pull pull) {
  Net& n = at(id, "set_pull");
  // The same bracket as in drive(): late edges are settled under the old pull, then the hook runs
  // again on the new state.
  sync_net(n);
  n.pull = pull;
  resolve(id);
  sync_net(n);
}

Pull Nets::pull(NetId id) const {
  const Net* n = find_net(id);
  return n ? n->pull : Pull::None;
}

void Nets::set_idle_level(NetId id, bool level) {
  Net& n = at(id, "set_idle_level");
  sync_net(n);
  n.idle_level = level;
  resolve(id);
  sync_net(n);
}

// --- analog --------------------------------------------------------------------

void Nets::set_source(NetId id, DriverId who, std::shared_ptr<const AnalogSource> source) {
  Net& n = at(id, "set_source");
  if (who >= driver_count())
    throw std::out_of_range("Nets::set_source: no driver " + std::to_string(who));
  sync_net(n);
  // A driver has at most one source on a net: a second call replaces the first in place and so
  // keeps its rank.
  auto it = n.sources.begin();
  while (it != n.sources.end() && it->who != who) ++it;
  if (!source) {
    if (it == n.sources.end()) return;
    n.sources.erase(it);
  } else if (it != n.sources.end()) {
    it->source = std::move(source);
  } else {
    // Only a newcomer is reported. It is still stored behind the first, and takes over if that one
    // is removed.
    if (!n.sources.empty())
      report_contention(n, driver_names_[n.sources.front().who] + " and " + driver_names_[who] +
                               " both set a voltage; " + driver_names_[n.sources.front().who] +
                               "'s counts");
    n.sources.push_back({who, std::move(source)});
  }
  // Stays set when the last source is taken off, since the net has carried a voltage by then.
  n.analog = true;
  resolve(id);
  sync_net(n);
}

void Nets::set_voltage(NetId id, DriverId who, double volts) {
  set_source(id, who, std::make_shared<ConstantVoltage>(volts));
}

bool Nets::analog(NetId id) const {
  const Net* n = find_net(id);
  return n && n->analog;
}

void Nets::mark_analog(NetId id) {
  at(id, "mark_analog").analog = true;
}

double Nets::voltage(NetId id) const {
  const Net* n = find_net(id);
  if (!n) return 0;
  sync_net(*n);
  // A source is read at this instant (it may be changing); everything else
  // is settled.
  return n->from_source ? n->sources.front().source->voltage(sched_.now()) : n->volts;
}

void Nets::set_thresholds(Thresholds t) {
  // Written as a negation so that a NaN threshold is refused as well.
  if (!(t.falling <= t.rising))
    throw std::invalid_argument("input thresholds: the falling one must not exceed the rising one");
  thresholds_ = t;
  // Levels are judged anew and pending crossings, which were computed for the old thresholds, are
  // replaced.
  for (NetId id = 0; id < count(); ++id) resolve(id);
}

// --- reading -------------------------------------------------------------------

bool Nets::level(NetId id) const {
  const Net* n = find_net(id);
  if (!n) return false;
  sync_net(*n);
  return n->level;
}

bool Nets::driven(NetId id) const {
  const Net* n = find_net(id);
  if (!n) return false;
  sync_net(*n);
  for (Drive d : n->drivers)
    if (d != Drive::Release) return true;
  return false;
}

Nets::ListenerId Nets::add_listener(NetId id, Listener l) {
  Net& n = at(id, "on_edge");
  // Ids start at 1, because 0 marks a removed entry.
  l.id = ++last_listener_;
  if (l.volts) n.has_voltage_listeners = true;
  const bool watches = l.watches;
  // The first sync keeps edges from before this moment away from the new listener; the one after
  // it is added lets the hook notice that the net is watched.
  if (watches) sync_net(n);
  n.listeners.push_back(std::move(l));
  if (watches) sync_net(n);
  return last_listener_;
}

Nets::ListenerId Nets::on_edge(NetId id, EdgeListener listener, bool watches) {
  return add_listener(id, Listener{0, std::move(listener), nullptr, nullptr, watches});
}

Nets::ListenerId Nets::on_voltage(NetId id, VoltageListener listener) {
  return add_listener(id, Listener{0, nullptr, std::move(listener), nullptr});
}

Nets::ListenerId Nets::on_drive(NetId id, DriveListener listener) {
  return add_listener(id, Listener{0, nullptr, nullptr, std::move(listener)});
}

void Nets::remove_listener(ListenerId id) {
  // Entries waiting to be swept carry id 0, so a search for 0 could match one of them.
  if (id == 0) return;
  for (Net& n : nets_) {
    for (auto& l : n.listeners) {
      if (l.id != id) continue;
      // Only mark the entry: the callback may be running right now, and
      // destroying it would pull its captures from under it.
      l.id = 0;
      n.has_removed = true;
      if (n.dispatching == 0) sweep(n);
      return;
    }
  }
}

void Nets::keep_history(NetId id, bool on) {
  Net& n = at(id, "keep_history");
  // Late edges up to now fall under the old setting; the second sync tells the hook about the new
  // one.
  sync_net(n);
  n.keep_history = on;
  sync_net(n);
}

const std::vector<Edge>& Nets::history(NetId id) const {
  static const std::vector<Edge> kNone;
  const Net* n = find_net(id);
  if (!n) return kNone;
  // The hook may append edges that are due, so it runs before the list is handed out. The result
  // is a reference to the live list, which grows with later edges.
  sync_net(*n);
  return n->history;
}

// --- late edges ------------------------------------------------------------------

void Nets::set_sync(NetId id, DriverId who, std::function<void()> sync) {
  Net& n = at(id, "set_sync");
  n.sync = std::move(sync);
  n.sync_driver = who;
}

void Nets::sync(NetId id) const {
  if (const Net* n = find_net(id)) sync_net(*n);
}

void Nets::sync_net(const Net& n) const {
  // The hook drives the net and may read it, which would lead back here; the flag ends that
  // recursion. It is mutable because plain reads such as level() sync as well.
  if (!n.sync || n.syncing) return;
  n.syncing = true;
  n.sync();
  n.syncing = false;
}

bool Nets::watched(NetId id) const {
  const Net* n = find_net(id);
  if (!n) return false;
  if (n->keep_history || !n->sources.empty()) return true;
  for (const Listener& l : n->listeners)
    if (l.id != 0 && l.watches) return true;
  // The syncing driver's own drive does not count, otherwise a net it holds would always seem
  // watched.
  for (DriverId i = 0; i < n->drivers.size(); ++i)
    if (i != n->sync_driver && n->drivers[i] != Drive::Release) return true;
  return false;
}

void Nets::clear_history(NetId id) {
  if (id < count()) nets_[id].history.clear();
}

// --- resolution ------------------------------------------------------------------

void Nets::resolve(NetId id) {
  Net& n = nets_[id];
  bool any_low = false, any_high = false;
  for (Drive d : n.drivers) {
    any_low |= is_low(d);
    any_high |= d == Drive::High;
  }
  // The crossing was computed for the old state. If a source still sets the voltage, a new one is
  // scheduled below.
  if (n.crossing != 0) {
    sched_.cancel(n.crossing);
    n.crossing = 0;
  }
  if (any_low || any_high) {
    // Must come before the source is read, as a drive listener may update that source. In a
    // contention the listeners are told 0 V, matching the verdict below.
    notify_drive(id, any_low ? 0.0 : kSupplyVolts);
  } else {
    notify_drive(id, std::nullopt);
  }
  double volts;
  bool from_source = false;
  if (any_low && any_high) {
    std::string who;
    // Lists everyone involved, for example "chip drives low, compass drives high".
    for (std::size_t i = 0; i < n.drivers.size(); ++i) {
      if (n.drivers[i] == Drive::Release) continue;
      if (!who.empty()) who += ", ";
      who += driver_names_[i] + " drives " + drive_word(n.drivers[i]);
    }
    report_contention(n, who);
    volts = 0;
  } else if (any_low || any_high) {
    volts = any_high ? kSupplyVolts : 0;
  } else if (!n.sources.empty()) {
    volts = n.sources.front().source->voltage(sched_.now());
    from_source = true;
  } else if (n.pull != Pull::None) {
    volts = n.pull == Pull::Up ? kSupplyVolts : 0;
  } else {
    volts = n.idle_level ? kSupplyVolts : 0;
  }
  // Between the thresholds the level stays as it was. With 2.0 V and 1.6 V, 1.8 V reads high on
  // the way down from 3.3 V and low on the way up from 0 V.
  const bool level = volts >= thresholds_.rising    ? true
                     : volts <= thresholds_.falling ? false
                                                    : n.level;
  // Set before any listener of settle() runs, so that one calling voltage() reads from the right
  // place.
  n.from_source = from_source;
  // Scheduled before settle(), whose listeners may change this net again: the nested resolve()
  // then finds this crossing and cancels it, instead of having its own overwritten afterwards.
  if (from_source) schedule_crossing(id, level);
  settle(id, volts, level);
}

// Schedules the instant the net's source takes its digital reading from
// `level` to the other one, found in closed form by the source.
void Nets::schedule_crossing(NetId id, bool level) {
  Net& n = nets_[id];
  // Only the opposite threshold matters: a net that reads high waits for the falling one, a low
  // net for the rising one.
  const bool rising = !level;
  const double threshold = rising ? thresholds_.rising : thresholds_.falling;
  Picos t = n.sources.front().source->crossing(sched_.now(), threshold, rising);
  // No crossing ahead: n.crossing stays 0, as both callers cleared it, and nothing runs until an
  // input changes.
  if (t == kNever) return;
  if (t <= sched_.now()) t = sched_.now() + 1;  // never twice at one instant
  n.crossing = sched_.schedule(t, [this, id, rising] {
    Net& net = nets_[id];
    // This event has fired, so its id must not be left for a later resolve() to cancel.
    net.crossing = 0;
    // The source says the threshold is reached now: that, not the rounding
    // of its voltage, decides the level.
    schedule_crossing(id, rising);
    // A source that computes 1.9999999 V at the 2.0 V crossing still makes the net read high.
    settle(id, net.sources.front().source->voltage(sched_.now()), rising);
  });
}

void Nets::settle(NetId id, double volts, bool level) {
  Net& n = nets_[id];
  const bool volts_changed = volts != n.volts;
  const bool edge = level != n.level;
  // Stored before the callbacks, so a listener that reads the net sees the new state.
  n.volts = volts;
  n.level = level;
  if (edge && n.keep_history) n.history.push_back(Edge{sched_.now(), level});
  // A voltage change without an edge goes no further unless somebody has asked for voltages.
  if (!edge && !(volts_changed && n.has_voltage_listeners)) return;
  // Index loop: listeners added by a callback are called for later changes
  // only; the deque keeps earlier elements in place while it grows.
  ++n.dispatching;
  const std::size_t count = n.listeners.size();
  for (std::size_t i = 0; i < count; ++i) {
    const Listener& l = n.listeners[i];
    // Removed by an earlier callback, perhaps in this very loop, and not swept yet.
    if (l.id == 0) continue;
    if (edge && l.edge) l.edge(id, level);
    if (volts_changed && l.volts) l.volts(id, volts);
  }
  // Callbacks may change the net and nest these loops; only the outermost one may sweep, since
  // erasing shifts entries that an outer loop still uses.
  if (--n.dispatching == 0 && n.has_removed) sweep(n);
}

void Nets::notify_drive(NetId id, std::optional<double> volts) {
  Net& n = nets_[id];
  // Compares the verdict, not the drivers: going from a push-pull low to an open-drain low stays
  // at 0 V and calls nobody.
  if (n.driven_volts == volts) return;
  n.driven_volts = volts;
  ++n.dispatching;
  const std::size_t count = n.listeners.size();
  for (std::size_t i = 0; i < count; ++i) {
    const Listener& l = n.listeners[i];
    if (l.id != 0 && l.drive) l.drive(id, volts);
  }
  if (--n.dispatching == 0 && n.has_removed) sweep(n);
}

void Nets::report_contention(const Net& n, const std::string& what) {
  log_.contention(n.name + ": " + what);
}

void Nets::sweep(Net& n) {
  // Call only while dispatching is 0: this destroys callbacks and moves the entries behind them.
  std::erase_if(n.listeners, [](const Listener& l) { return l.id == 0; });
  n.has_removed = false;
}

}  // namespace sim
