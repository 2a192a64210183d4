/*
 * Gives a net the voltage of a capacitor that follows its drivers and otherwise settles through a
 * resistor. One Curve object, shared with the net, holds the present exponential and is
 * re-anchored whenever conditions change. on_drive() flattens it while the net is driven and
 * starts the decay or charge at release, set_r() bends it for a new resistance, and
 * schedule_step() feeds set_r() from the timed list. Each new curve starts from the old one's
 * voltage at that instant, so the old curve must be read before it is replaced.
 */
#include "parts/rc.hpp"

#include <cmath>
#include <string>

#include "parts/part_options.hpp"

namespace sim {

// The capacitor's voltage: the exponential from its last anchor. The part
// moves the anchor in place (at a release, a hold or a new R) before the net
// reads it, so the net never sees a stale curve.
class Rc::Curve final : public AnalogSource {
 public:
  // Start and target are equal, so the curve is flat and the time constant of 1 has no effect.
  explicit Curve(double volts) : exp_(volts, volts, 0, 1) {}
  void anchor(double start, double target, Picos t0, Picos tau) {
    exp_ = ExponentialVoltage(start, target, t0, tau);
  }
  double voltage(Picos t) const override { return exp_.voltage(t); }
  Picos crossing(Picos from, double threshold, bool rising) const override {
    return exp_.crossing(from, threshold, rising);
  }

 private:
  ExponentialVoltage exp_;
};

// The capacitor starts settled at its target, so attaching the part to an undriven net causes no
// transient. target_ must be initialised before curve_, which is built from it.
Rc::Rc(BoardContext& ctx, NetId net, double ohms, double farads, bool to_supply,
       std::vector<Step> steps)
    : sched_(ctx.sched),
      nets_(ctx.nets),
      net_(net),
      driver_(nets_.add_driver("rc")),
      ohms_(ohms),
      farads_(farads),
      target_(to_supply ? kSupplyVolts : 0.0),
      curve_(std::make_shared<Curve>(target_)),
      steps_(std::move(steps)) {
  listener_ = nets_.on_drive(net_, [this](NetId, std::optional<double> v) { on_drive(v); });
  // The listener was added only just now, so a level already on the net is passed on by hand,
  // before the net gets the curve.
  if (nets_.driven(net_)) on_drive(nets_.level(net_) ? kSupplyVolts : 0.0);
  nets_.set_source(net_, driver_, curve_);
  // Applies a step due at once, such as "0s:10k", and schedules the first later one.
  schedule_step();
}

Rc::~Rc() {
  sched_.cancel(step_event_);
  nets_.remove_listener(listener_);
  nets_.set_source(net_, driver_, nullptr);
}

// R times C in picoseconds: 10 kohm and 100 nF give 1 ms, or 1e9. The floor of 1 keeps the time
// constant from becoming zero, as it divides in the exponent.
Picos Rc::tau() const {
  const double ps = ohms_ * farads_ * static_cast<double>(kPicosPerSecond);
  return ps < 1 ? 1 : static_cast<Picos>(std::llround(ps));
}

double Rc::capacitor_volts() const {
  return curve_->voltage(sched_.now());
}

// No value means that the last driver has let go. The curve was flat at the driven level until
// then, so the exponential starts from that level.
void Rc::on_drive(std::optional<double> volts) {
  held_ = volts.has_value();
  const Picos now = sched_.now();
  if (held_) {
    curve_->anchor(*volts, *volts, now, tau());
  } else {
    curve_->anchor(curve_->voltage(now), target_, now, tau());
  }
}

void Rc::set_r(double ohms) {
  ohms_ = ohms;
  // While the net is driven the new R is only stored; on_drive() takes it up through tau() at
  // release.
  if (held_) return;
  const Picos now = sched_.now();
  curve_->anchor(curve_->voltage(now), target_, now, tau());
  nets_.set_source(net_, driver_, curve_);  // the crossing moves with the curve
}

// Applies every step already due, then schedules itself for the next one, so at most one step
// event is pending. With steps at 0 s and 1 s after attaching, the first is applied at once and
// the second is scheduled.
void Rc::schedule_step() {
  step_event_ = 0;
  while (next_step_ < steps_.size() && steps_[next_step_].at <= sched_.now())
    set_r(steps_[next_step_++].ohms);
  if (next_step_ >= steps_.size()) return;
  step_event_ = sched_.schedule(steps_[next_step_].at, [this] { schedule_step(); });
}

std::vector<PartKey> Rc::keys() const {
  return {{"r", PartValueType::Number, true, "the resistance in ohms (a photoresistor's light)"},
          {"volts", PartValueType::Number, false, "the capacitor's voltage"}};
}

// Only "r" is writable, so the key needs no test. A value set here lasts until the next r_at step
// replaces it.
void Rc::on_set(const std::string& key, const PartValue& value) {
  const double ohms = std::get<double>(value);
  if (!(ohms >= 1 && ohms <= 1e9)) bad_value(key, "must be from 1 ohm to 1 Gohm");
  set_r(ohms);
}

PartValue Rc::on_get(const std::string& key) const {
  if (key == "r") return ohms_;
  return capacitor_volts();
}

namespace {

// The times count from `now`, when the part is attached.
std::vector<Rc::Step> parse_steps(const PartOptions& options, Picos now) {
  std::vector<Rc::Step> steps;
  const auto it = options.find("r_at");
  if (it == options.end()) return steps;
  std::string_view text = it->second;
  while (!text.empty()) {
    // Without a further slash, find() gives npos and min() turns it into the text's length, so the
    // last item is cut like the others. A trailing slash leaves an empty rest and ends the loop.
    const std::size_t slash = std::min(text.find('/'), text.size());
    const std::string_view item = text.substr(0, slash);
    text = slash < text.size() ? text.substr(slash + 1) : std::string_view{};
    const std::size_t colon = item.find(':');
    const std::string bad = "rc: r_at=" + it->second + ": '" + std::string(item) + "' ";
    if (colon == std::string_view::npos)
      throw OptionError("r_at", bad + "is not TIME:OHMS (such as 1s:47k)");
    Picos at = 0;
    try {
      at = now + part_options::parse_time(item.substr(0, colon));
    } catch (const std::invalid_argument& e) {
      throw OptionError("r_at", bad + e.what());
    }
    const auto ohms = part_options::parse_quantity(item.substr(colon + 1), "ohm");
    if (!ohms || *ohms < 1 || *ohms > 1e9)
      throw OptionError("r_at", bad + "needs a resistance from 1 to 1G ohm");
    // Times must strictly rise, because schedule_step() walks the list forward and stops at the
    // first step still to come.
    if (!steps.empty() && at <= steps.back().at)
      throw OptionError("r_at", bad + "comes no later than the step before it");
    steps.push_back({at, *ohms});
  }
  return steps;
}

std::unique_ptr<Part> make(BoardContext& ctx, const PartOptions& options) {
  namespace po = part_options;
  po::check_keys("rc", options, {"net", "r", "c", "to", "r_at"});
  const NetId net = po::net(ctx, "rc", options, "net");
  // Neither value has a default; this check runs first, so the 0 passed as one below is not used.
  for (const char* key : {"r", "c"})
    if (!options.count(key))
      throw OptionError(key, std::string("rc: option '") + key + "' is required");
  const double ohms = po::quantity("rc", options, "r", 0, 1, 1e9, "ohm");
  const double farads = po::quantity("rc", options, "c", 0, 1e-12, 1, "F");
  const std::string to = po::text(options, "to", "gnd");
  if (to != "gnd" && to != "vcc") throw OptionError("to", "rc: to=" + to + " must be gnd or vcc");
  return std::make_unique<Rc>(ctx, net, ohms, farads, to == "vcc",
                              parse_steps(options, ctx.sched.now()));
}

const PartRegistration kRegistration{
    {"rc", "rc:net=NET,r=OHMS,c=FARADS[,to=gnd|vcc][,r_at=TIME:OHMS/...]", make}};

}  // namespace

}  // namespace sim
