/*
 * Turns the edges of one net into what an eye would see of an LED: on, off or a brightness. Each
 * edge adds the lit time since the edge before it to a window, and the first edge 20 ms or more
 * after the window's start closes it and judges it by its number of changes. With verbose logging,
 * an event 20 ms after the last edge puts the steady level back.
 */
#include "parts/led.hpp"

#include <cmath>
#include <cstdlib>
#include <memory>

#include "parts/part_options.hpp"

namespace sim {

Led::Led(BoardContext& ctx, NetId net, bool lit_when, std::string name)
    : sched_(ctx.sched),
      nets_(ctx.nets),
      log_(ctx.log),
      net_(net),
      lit_when_(lit_when),
      name_(std::move(name)),
      was_lit_(lit()) {
  listener_ = nets_.on_edge(net_, [this](NetId, bool) { on_edge(); });
}

Led::~Led() {
  sched_.cancel(quiet_event_);
  nets_.remove_listener(listener_);
}

void Led::report(const std::string& what) {
  // Drops repeats, so a blink too short to change the last text logs nothing twice.
  if (what == reported_) return;
  reported_ = what;
  log_.info("led " + name_ + ": " + what);
}

// Ends the window under way (dimmed if it held more than two changes) and
// starts the next one now.
void Led::close_window(Picos now) {
  const Picos span = now - window_start_;
  const bool was_dimmed = dimmed_;
  dimmed_ = changes_in_window_ > 2 && span > 0;
  if (dimmed_) {
    // Lit for 7.4 ms of a 20 ms window gives 37. The span is the real one, which may exceed 20 ms
    // because only an edge closes a window.
    const int share = static_cast<int>(
        std::lround(100.0 * static_cast<double>(lit_in_window_) / static_cast<double>(span)));
    // A window cuts the PWM's periods at its ends: a point either way is
    // that, not a change of brightness.
    if (!was_dimmed || std::abs(share - brightness_) >= 2) {
      brightness_ = share;
      report(std::to_string(brightness_) + "% brightness");
    }
  }
  window_start_ = now;
  lit_in_window_ = 0;
  changes_in_window_ = 0;
}

void Led::on_edge() {
  ++changes_;
  const Picos now = sched_.now();
  // was_lit_ still holds the level before this edge, so the time is added before it is updated,
  // and before the window closes, so that it counts in the window that is ending.
  if (was_lit_ && seen_edge_) lit_in_window_ += now - last_edge_;
  if (!seen_edge_ || now - window_start_ >= kWindow) close_window(now);
  seen_edge_ = true;
  last_edge_ = now;
  // The edge that closes a window is the first change of the next one.
  ++changes_in_window_;
  was_lit_ = lit();
  if (!dimmed_ && changes_in_window_ <= 2) report(was_lit_ ? "on" : "off");
  if (!log_.verbose()) return;
  // When the switching stops, the eye sees the level that stays.
  sched_.cancel(quiet_event_);
  quiet_event_ = sched_.schedule(now + kWindow, [this] {
    quiet_event_ = 0;
    window_start_ = sched_.now();
    lit_in_window_ = 0;
    changes_in_window_ = 0;
    dimmed_ = false;
    report(was_lit_ ? "on" : "off");
  });
}

std::vector<PartKey> Led::keys() const {
  return {{"lit", PartValueType::Flag, false, "lit now"},
          {"brightness", PartValueType::Number, false,
           "per cent: a PWM's lit share over its last 20 ms window, else 0 or 100"},
          {"changes", PartValueType::Number, false, "times it went on or off"}};
}

PartValue Led::on_get(const std::string& key) const {
  if (key == "lit") return lit();
  if (key == "changes") return static_cast<double>(changes_);
  // Without verbose logging no event clears dimmed_, so the age of the last edge decides whether
  // the share still holds.
  if (dimmed_ && seen_edge_ && sched_.now() - last_edge_ < kWindow)
    return static_cast<double>(brightness_);
  return lit() ? 100.0 : 0.0;
}

namespace {

std::unique_ptr<Part> make(BoardContext& ctx, const PartOptions& options) {
  namespace po = part_options;
  po::check_keys("led", options, {"net", "on", "name"});
  const NetId net = po::net(ctx, "led", options, "net");
  const auto name = options.find("name");
  return std::make_unique<Led>(ctx, net, po::level("led", options, "on", true),
                               name != options.end() ? name->second : ctx.nets.name(net));
}

const PartRegistration kRegistration{{"led", "led:net=NET[,on=high|low][,name=TEXT]", make, "net"}};

}  // namespace

}  // namespace sim
