/*
 * Times the high pulses on a net and turns their widths into a horn angle. The edge listener calls
 * on_edge(), which measures from the rising to the falling edge and hands the width to take().
 * That either tallies the pulse as out of range or stores the angle that on_get() gives out. The
 * listener captures the part itself, so the destructor has to remove it.
 */
#include "parts/servo.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "parts/part_options.hpp"

namespace sim {

Servo::Servo(BoardContext& ctx, NetId net, std::string name)
    : sched_(ctx.sched),
      nets_(ctx.nets),
      log_(ctx.log),
      name_(std::move(name)),
      tally_(ctx.sched, ctx.log, "servo " + name_),
      listener_(nets_.on_edge(net, [this](NetId, bool level) { on_edge(level); })) {}

Servo::~Servo() {
  nets_.remove_listener(listener_);
}

// A microsecond is worth 0.18 degrees, counted from 1000: 1250 us gives 45. A pulse of 700 us
// would give -54 and is held at 0.
double Servo::angle_for(Picos width) {
  const double us = static_cast<double>(width) / kPicosPerMicro;
  return std::clamp((us - 1000.0) * 0.18, 0.0, 180.0);
}

void Servo::on_edge(bool level) {
  // A pulse already high when the servo was attached has no known start.
  if (level) {
    rise_ = sched_.now();
  } else if (high_) {
    take(sched_.now() - rise_);
  }
  high_ = level;  // stays false until a rising edge is seen
}

void Servo::take(Picos width) {
  const bool too_short = width<kMinPulse, too_long = width> kMaxPulse;
  if (too_short || too_long) {
    ++out_of_range_;
    const double us = static_cast<double>(width) / kPicosPerMicro;
    char text[160];
    std::snprintf(text, sizeof text, "a pulse of %.1f us is out of range (0.5 to 2.5 ms); ignored",
                  us);
    // The tally keeps the text with the largest badness, so a short width goes in negated: -300
    // beats -400.
    tally_.note(too_short ? "short" : "long", too_short ? -us : us, text);
    return;
  }
  ++accepted_;
  angle_ = angle_for(width);
  // Compared with the last logged angle, so slow drift still adds up to a line; the start value of
  // -1000 gets the first accepted pulse logged.
  if (std::fabs(angle_ - logged_) >= 1.0) {
    logged_ = angle_;
    char text[96];
    std::snprintf(text, sizeof text, "servo %s: %.0f degrees", name_.c_str(), angle_);
    log_.info(text);
  }
}

std::vector<PartKey> Servo::keys() const {
  return {{"angle", PartValueType::Number, false, "degrees the last accepted pulse set"},
          {"pulses", PartValueType::Number, false, "pulses accepted"}};
}

PartValue Servo::on_get(const std::string& key) const {
  if (key == "pulses") return static_cast<double>(accepted_);
  if (!has_angle()) bad_value(key, "no pulse has set an angle yet");
  return angle_;
}

namespace {

std::unique_ptr<Part> make(BoardContext& ctx, const PartOptions& options) {
  namespace po = part_options;
  po::check_keys("servo", options, {"net", "name"});
  const NetId net = po::net(ctx, "servo", options, "net");
  return std::make_unique<Servo>(ctx, net, po::text(options, "name", ctx.nets.name(net)));
}

const PartRegistration kRegistration{{"servo", "servo:net=NET[,name=TEXT]", make, "net"}};

}  // namespace

}  // namespace sim
