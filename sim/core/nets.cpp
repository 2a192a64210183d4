// Net resolution: drivers, pull, idle level, edges and their history.
//
// A net is re-resolved only when one of its inputs changes (a driver, the
// pull, the idle level), so a quiet board costs nothing. Listeners are kept
// in a deque so that one may attach or detach listeners, or drive nets,
// from inside its own callback without invalidating the one being called.
#include "core/nets.hpp"

#include <stdexcept>
#include <string>

namespace sim {

namespace {

const char* drive_word(Drive d) {
  switch (d) {
    case Drive::Low: return "low";
    case Drive::High: return "high";
    case Drive::Release: return "nothing";
  }
  return "?";
}

}  // namespace

Nets::Nets(const Scheduler& clock, Log& log) : clock_(clock), log_(log) {}

Nets::DriverId Nets::add_driver(std::string name) {
  const DriverId id = static_cast<DriverId>(driver_names_.size());
  driver_names_.push_back(std::move(name));
  for (Net& net : nets_) net.drivers.push_back(Drive::Release);
  return id;
}

void Nets::drive(unsigned pin, DriverId who, Drive how) {
  if (pin >= kCount || who >= driver_names_.size())
    throw std::out_of_range("Nets::drive: no pin " + std::to_string(pin) + " or driver " +
                            std::to_string(who));
  Drive& slot = nets_[pin].drivers[who];
  if (slot == how) return;
  slot = how;
  resolve(pin);
}

Drive Nets::driving(unsigned pin, DriverId who) const {
  if (pin >= kCount || who >= driver_names_.size()) return Drive::Release;
  return nets_[pin].drivers[who];
}

void Nets::set_pull(unsigned pin, Pull pull) {
  if (pin >= kCount) throw std::out_of_range("Nets::set_pull: no pin " + std::to_string(pin));
  nets_[pin].pull = pull;
  resolve(pin);
}

void Nets::set_idle_level(unsigned pin, bool level) {
  if (pin >= kCount) throw std::out_of_range("Nets::set_idle_level: no pin " + std::to_string(pin));
  nets_[pin].idle_level = level;
  resolve(pin);
}

bool Nets::level(unsigned pin) const {
  return pin < kCount && nets_[pin].level;
}

bool Nets::driven(unsigned pin) const {
  if (pin >= kCount) return false;
  for (Drive d : nets_[pin].drivers)
    if (d != Drive::Release) return true;
  return false;
}

Nets::ListenerId Nets::on_edge(unsigned pin, EdgeListener listener) {
  if (pin >= kCount) throw std::out_of_range("Nets::on_edge: no pin " + std::to_string(pin));
  const ListenerId id = ++last_listener_;
  nets_[pin].listeners.push_back(Listener{id, std::move(listener)});
  return id;
}

void Nets::remove_listener(ListenerId id) {
  if (id == 0) return;
  for (Net& net : nets_) {
    for (auto it = net.listeners.begin(); it != net.listeners.end(); ++it) {
      if (it->id != id) continue;
      // Only mark the entry: the callback may be running right now, and
      // destroying it would pull its captures from under it.
      it->id = 0;
      net.has_removed = true;
      if (net.dispatching == 0) sweep(net);
      return;
    }
  }
}

void Nets::keep_history(unsigned pin, bool on) {
  if (pin >= kCount) throw std::out_of_range("Nets::keep_history: no pin " + std::to_string(pin));
  nets_[pin].keep_history = on;
}

const std::vector<Edge>& Nets::history(unsigned pin) const {
  static const std::vector<Edge> kNone;
  return pin < kCount ? nets_[pin].history : kNone;
}

void Nets::clear_history(unsigned pin) {
  if (pin < kCount) nets_[pin].history.clear();
}

std::optional<unsigned> Nets::parse_pin(std::string_view name) {
  if (name.size() < 4 || (name[0] != 'P' && name[0] != 'p') || name[1] != '0' || name[2] != '.')
    return std::nullopt;
  const std::string_view digits = name.substr(3);
  if (digits.size() > 2 || (digits.size() == 2 && digits[0] == '0')) return std::nullopt;
  unsigned n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n >= kCount) return std::nullopt;
  return n;
}

std::string Nets::pin_name(unsigned pin) {
  return "P0." + std::to_string(pin);
}

void Nets::resolve(unsigned pin) {
  Net& net = nets_[pin];
  bool any_low = false, any_high = false;
  for (Drive d : net.drivers) {
    any_low |= d == Drive::Low;
    any_high |= d == Drive::High;
  }
  bool level;
  if (any_low && any_high) {
    std::string who;
    for (std::size_t i = 0; i < net.drivers.size(); ++i) {
      if (net.drivers[i] == Drive::Release) continue;
      if (!who.empty()) who += ", ";
      who += driver_names_[i] + " drives " + drive_word(net.drivers[i]);
    }
    log_.contention(pin_name(pin) + ": " + who);
    level = false;
  } else if (any_low || any_high) {
    level = any_high;
  } else if (net.pull != Pull::None) {
    level = net.pull == Pull::Up;
  } else {
    level = net.idle_level;
  }
  if (level == net.level) return;
  net.level = level;
  if (net.keep_history) net.history.push_back(Edge{clock_.now(), level});
  // Index loop: listeners added by a callback are called for later edges
  // only; the deque keeps earlier elements in place while it grows.
  ++net.dispatching;
  const std::size_t count = net.listeners.size();
  for (std::size_t i = 0; i < count; ++i) {
    const Listener& l = net.listeners[i];
    if (l.id != 0) l.fn(pin, level);
  }
  if (--net.dispatching == 0 && net.has_removed) sweep(net);
}

void Nets::sweep(Net& net) {
  std::erase_if(net.listeners, [](const Listener& l) { return l.id == 0; });
  net.has_removed = false;
}

}  // namespace sim
