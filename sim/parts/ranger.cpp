/*
 * Answers a long enough trigger pulse on one net with a timed echo pulse on another, or on the
 * same one. on_trig_edge() measures the pulse from its rising to its falling edge and calls
 * start(), which chains two scheduled events: the echo's rise and its fall. busy_ is set from
 * start() to the end of the echo and keeps a second measurement from starting meanwhile. event_
 * names the one pending event, so that the destructor can cancel it.
 */
#include "parts/ranger.hpp"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "parts/part_options.hpp"

namespace sim {

Ranger::Ranger(BoardContext& ctx, NetId trig, NetId echo, double cm)
    : sched_(ctx.sched),
      nets_(ctx.nets),
      log_(ctx.log),
      trig_(trig),
      echo_(echo),
      driver_(nets_.add_driver("ranger")),
      cm_(cm),
      tally_(ctx.sched, ctx.log, "ranger " + nets_.name(trig)) {
  // A trigger counts only from a rising edge seen: a pin floating high
  // before the program sets it up is no pulse.
  if (!one_pin()) nets_.drive(echo_, driver_, Drive::Low);
  listener_ = nets_.on_edge(trig_, [this](NetId, bool level) { on_trig_edge(level); });
}

Ranger::~Ranger() {
  // The pending event and the listener both capture this, so neither may outlive the part.
  sched_.cancel(event_);
  nets_.remove_listener(listener_);
  nets_.drive(echo_, driver_, Drive::Release);
}

Picos Ranger::echo_width() const {
  // The negated test sends a NaN distance down the no-echo path too. 100 cm gives 5800 us; 1 cm
  // gives 38 ms.
  if (!(cm_ >= kMinCm && cm_ <= kMaxCm)) return kNoEcho;
  return static_cast<Picos>(std::llround(cm_ * static_cast<double>(kPerCm)));
}

void Ranger::on_trig_edge(bool level) {
  const bool was_high = trig_high_;
  trig_high_ = level;
  if (one_pin() && busy_) return;  // its own echo on the shared pin
  if (level) {
    rise_ = sched_.now();
    if (busy_) tally_.note("busy", 0, "a trigger during a measurement is ignored");
    return;
  }
  if (!was_high || busy_) return;
  const Picos width = sched_.now() - rise_;
  if (width < min_trigger()) {
    char text[128];
    std::snprintf(text, sizeof text, "a trigger pulse of %.2f us is shorter than %.0f us; ignored",
                  static_cast<double>(width) / kPicosPerMicro,
                  static_cast<double>(min_trigger()) / kPicosPerMicro);
    // The width is negated so that a shorter pulse scores higher, which makes the shortest one the
    // worst case.
    tally_.note("short", -static_cast<double>(width), text);
    return;
  }
  start();
}

// Holdoff, then the echo pulse; the one-pin kind holds its pin low until the
// echo and lets go after it.
void Ranger::start() {
  busy_ = true;
  ++measurements_;
  if (one_pin()) nets_.drive(echo_, driver_, Drive::Low);
  // The width is fixed here: moving the obstacle during a measurement changes only the next echo.
  const Picos width = echo_width();
  char text[96];
  std::snprintf(text, sizeof text, "ranger %s: echo of %.0f us", nets_.name(trig_).c_str(),
                static_cast<double>(width) / kPicosPerMicro);
  log_.info(text);
  // The fall is scheduled from inside the rise, so event_ never has to hold two ids.
  event_ = sched_.schedule_in(holdoff(), [this, width] {
    nets_.drive(echo_, driver_, Drive::High);
    event_ = sched_.schedule_in(width, [this] {
      nets_.drive(echo_, driver_, one_pin() ? Drive::Release : Drive::Low);
      // A line left floating high after the echo is no trigger's start.
      if (one_pin()) trig_high_ = false;
      // Cleared after the drive above, so an edge reported from within that drive still counts as
      // the ranger's own.
      busy_ = false;
      event_ = 0;
    });
  });
}

std::vector<PartKey> Ranger::keys() const {
  return {{"cm", PartValueType::Number, true, "the obstacle's distance (0 to 1000 cm)"},
          {"measurements", PartValueType::Number, false, "triggers answered"}};
}

void Ranger::on_set(const std::string& key, const PartValue& value) {
  const double cm = std::get<double>(value);
  // Wider than the range that echoes, so a test can move the obstacle out of reach.
  if (!(cm >= 0 && cm <= 1000)) bad_value(key, "must be from 0 to 1000 cm");
  set_distance_cm(cm);
}

PartValue Ranger::on_get(const std::string& key) const {
  if (key == "cm") return cm_;
  return static_cast<double>(measurements_);
}

namespace {

std::unique_ptr<Part> make(BoardContext& ctx, const PartOptions& options) {
  namespace po = part_options;
  po::check_keys("ranger", options, {"trig", "echo", "pin", "cm"});
  const double cm = po::number("ranger", options, "cm", 100, 0, 10000);
  if (options.count("pin")) {
    if (options.count("trig") || options.count("echo"))
      throw OptionError("pin", "ranger: give pin= or trig= and echo=, not both");
    const NetId pin = po::net(ctx, "ranger", options, "pin");
    return std::make_unique<Ranger>(ctx, pin, pin, cm);
  }
  const NetId trig = po::net(ctx, "ranger", options, "trig");
  const NetId echo = po::net(ctx, "ranger", options, "echo");
  // With equal nets the constructor would choose the one-pin kind and its different timings, so
  // that kind has to be asked for by pin=.
  if (trig == echo) throw OptionError("echo", "ranger: trig and echo are one net; use pin=");
  return std::make_unique<Ranger>(ctx, trig, echo, cm);
}

const PartRegistration kRegistration{
    {"ranger", "ranger:trig=NET,echo=NET | pin=NET [,cm=DISTANCE]", make}};

}  // namespace

}  // namespace sim
