/*
 * Puts a voltage on one net, either constant or following a shape over time. make() reads the
 * options, builds one shape and hands it to a Pot, which attaches it to the net under its own
 * driver. A shape answers two questions: the voltage at an instant, and the first instant from a
 * given one at which a threshold is reached. The second is solved in closed form and then
 * corrected against the first, so the two agree. Setting "volts" during a run replaces whatever
 * shape was there with a constant.
 */
#include "parts/pot.hpp"

#include <cmath>
#include <memory>
#include <string>

#include "parts/part_options.hpp"

namespace sim {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// A voltage equal to the threshold counts as reached in both directions.
bool reached(double v, double threshold, bool rising) {
  return rising ? v >= threshold : v <= threshold;
}

// Rounding may leave a closed-form instant a hair short of the threshold.
Picos nudge(const AnalogSource& s, Picos t, double threshold, bool rising) {
  // Steps forward one unit of Picos at a time, checking against voltage() itself. The limit of
  // 1000 steps bounds the work, after which the time arrived at is returned.
  for (int i = 0; i < 1000 && !reached(s.voltage(t), threshold, rising); ++i) ++t;
  return t;
}

}  // namespace

// --- shapes ------------------------------------------------------------------

PiecewiseLinearVoltage::PiecewiseLinearVoltage(std::vector<Point> points)
    : points_(std::move(points)) {}

double PiecewiseLinearVoltage::voltage(Picos t) const {
  if (points_.empty()) return 0;
  // Before the first point its voltage holds, and after the last point the last one does. With
  // points 0 V at 0 s and 3.3 V at 1 s, the time 0.5 s gives f = 0.5 and 1.65 V.
  if (t <= points_.front().at) return points_.front().volts;
  for (std::size_t i = 1; i < points_.size(); ++i) {
    const Point &a = points_[i - 1], &b = points_[i];
    if (t > b.at) continue;
    // The times must rise strictly, or this would divide by zero; ramp() and table() see to that.
    const double f = static_cast<double>(t - a.at) / static_cast<double>(b.at - a.at);
    return a.volts + (b.volts - a.volts) * f;
  }
  return points_.back().volts;
}

Picos PiecewiseLinearVoltage::crossing(Picos from, double threshold, bool rising) const {
  if (reached(voltage(from), threshold, rising)) return from;
  for (std::size_t i = 1; i < points_.size(); ++i) {
    const Point &a = points_[i - 1], &b = points_[i];
    // Since the threshold is not reached at `from`, the first segment that ends later and past the
    // threshold must contain the crossing. Its start is still short of the threshold, so the two
    // voltages differ and the division below is sound.
    if (b.at <= from || !reached(b.volts, threshold, rising)) continue;
    // The segment ends past the threshold: solve the line for it.
    const double f = (threshold - a.volts) / (b.volts - a.volts);
    const double at = static_cast<double>(a.at) + f * static_cast<double>(b.at - a.at);
    // Rounded up so as not to land before the crossing, then held between `from` and the segment's
    // end against rounding.
    Picos t = static_cast<Picos>(std::ceil(at));
    if (t < from) t = from;
    if (t > b.at) t = b.at;
    return nudge(*this, t, threshold, rising);
  }
  // After the last point the voltage stays put, so nothing more can cross.
  return kNever;
}

SineVoltage::SineVoltage(double mid, double amplitude, double hz, Picos t0)
    : mid_(mid), amplitude_(amplitude), hz_(hz), t0_(t0) {}

double SineVoltage::phase_at(Picos t) const {
  // The period is a whole number of Picos, and the remainder is taken in integers before going to
  // double, so the phase does not lose precision late in a long run. The frequency must be above
  // zero. Before t0_ the phase is 0, which gives the mid voltage.
  const Picos period = static_cast<Picos>(std::llround(kPicosPerSecond / hz_));
  const Picos into = t >= t0_ ? (t - t0_) % period : 0;
  return kTwoPi * static_cast<double>(into) / static_cast<double>(period);
}

double SineVoltage::voltage(Picos t) const {
  return mid_ + amplitude_ * std::sin(phase_at(t));
}

// sin(phase) >= s on [asin s, pi - asin s]; <= s on the rest of the turn.
// The answer is the next start of the wanted arc after the present phase.
Picos SineVoltage::crossing(Picos from, double threshold, bool rising) const {
  if (reached(voltage(from), threshold, rising)) return from;
  // A flat wave that has not reached the threshold yet will not do so later; this also keeps the
  // division below from being by zero.
  if (amplitude_ <= 0) return kNever;
  const double s = (threshold - mid_) / amplitude_;
  // The threshold lies outside the swing, where asin has no answer.
  if (s > 1 || s < -1) return kNever;
  // With mid 1.65, amplitude 1 and threshold 2.15, s is 0.5: the rising arc starts at pi/6 and the
  // falling one at 5pi/6.
  const double arc_start = rising ? std::asin(s) : kTwoPi / 2 - std::asin(s);
  const double now = phase_at(from);
  // The difference can be as low as -2.5 pi, so two whole turns are added to keep fmod's argument
  // positive and its result within one turn ahead.
  double ahead = std::fmod(arc_start - now + 2 * kTwoPi, kTwoPi);
  const double period = static_cast<double>(std::llround(kPicosPerSecond / hz_));
  // The share of a turn becomes a share of the period: pi/6 ahead is a twelfth of it, about 83.3
  // us at 1 kHz.
  const Picos t = from + static_cast<Picos>(std::ceil(ahead / kTwoPi * period));
  return nudge(*this, t, threshold, rising);
}

// --- the part ------------------------------------------------------------------

Pot::Pot(BoardContext& ctx, NetId net, double volts)
    : Pot(ctx, net, std::make_shared<ConstantVoltage>(volts)) {}

Pot::Pot(BoardContext& ctx, NetId net, std::shared_ptr<const AnalogSource> shape)
    : sched_(ctx.sched),
      nets_(ctx.nets),
      net_(net),
      driver_(nets_.add_driver("pot")),
      source_(std::move(shape)) {
  nets_.set_source(net_, driver_, source_);
}

Pot::~Pot() {
  nets_.set_source(net_, driver_, nullptr);
}

void Pot::set_volts(double volts) {
  // A new source is made because the old one is shared as const. A ramp, sine or table that was
  // running ends here.
  source_ = std::make_shared<ConstantVoltage>(volts);
  nets_.set_source(net_, driver_, source_);
}

double Pot::volts() const {
  return source_->voltage(sched_.now());
}

std::vector<PartKey> Pot::keys() const {
  return {{"volts", PartValueType::Number, true, "the voltage on the net from now on (0 to 3.3)"}};
}

void Pot::on_set(const std::string& key, const PartValue& value) {
  const double v = std::get<double>(value);
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  // Part::set() has already made sure that the value is a double.
  if (!(v >= 0 && v <= kSupplyVolts)) bad_value(key, "must be from 0 to 3.3 volts");
  set_volts(v);
}

PartValue Pot::on_get(const std::string&) const {
  // The key can be ignored because get() has checked it against keys(), which lists just one.
  return volts();
}

namespace {

using Point = PiecewiseLinearVoltage::Point;

double volts_in(const std::string& key, const std::string& whole, std::string_view text) {
  // Accepts a prefix and the unit, so "500mV" is read as 0.5.
  const auto v = part_options::parse_quantity(text, "V");
  if (!v || *v < 0 || *v > kSupplyVolts)
    throw OptionError(key, "pot: " + key + "=" + whole + ": '" + std::string(text) +
                               "' is not a voltage from 0 to 3.3");
  return *v;
}

Picos time_in(const std::string& key, const std::string& whole, std::string_view text) {
  try {
    return part_options::parse_time(text);
  } catch (const std::invalid_argument& e) {
    throw OptionError(key, "pot: " + key + "=" + whole + ": " + e.what());
  }
}

// "0..3.3/2s" from now.
std::vector<Point> ramp(const std::string& v, Picos now) {
  const std::size_t dots = v.find(".."), slash = v.find('/');
  // In "0..3.3/2s" the dots are at 1 and the slash at 6, so the second voltage is the 3 characters
  // from 3. A slash after the dots is at least two places on, which keeps that length from going
  // below zero.
  if (dots == std::string::npos || slash == std::string::npos || slash < dots)
    throw OptionError("ramp", "pot: ramp=" + v + " is not FROM..TO/TIME (such as 0..3.3/2s)");
  const double from = volts_in("ramp", v, std::string_view(v).substr(0, dots));
  const double to = volts_in("ramp", v, std::string_view(v).substr(dots + 2, slash - dots - 2));
  const Picos over = time_in("ramp", v, std::string_view(v).substr(slash + 1));
  // A zero time would put both points at one instant, which the interpolation cannot divide by.
  if (over == 0) throw OptionError("ramp", "pot: ramp=" + v + ": the time must be above 0");
  return {{now, from}, {now + over, to}};
}

// "0s:0/1s:3.3/2s:1.2" from now.
std::vector<Point> table(const std::string& v, Picos now) {
  std::vector<Point> points;
  std::string_view text = v;
  while (!text.empty()) {
    const std::size_t slash = std::min(text.find('/'), text.size());
    const std::string_view item = text.substr(0, slash);
    text = slash < text.size() ? text.substr(slash + 1) : std::string_view{};
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos)
      throw OptionError("table", "pot: table=" + v + ": '" + std::string(item) +
                                     "' is not TIME:VOLTS (such as 1s:2.5)");
    const Picos at = now + time_in("table", v, item.substr(0, colon));
    // Equal times are refused as well as falling ones, because each segment needs a length above
    // zero.
    if (!points.empty() && at <= points.back().at)
      throw OptionError("table", "pot: table=" + v + ": the times must rise");
    points.push_back({at, volts_in("table", v, item.substr(colon + 1))});
  }
  // An empty value skips the loop and ends up here.
  if (points.empty()) throw OptionError("table", "pot: table= needs at least one TIME:VOLTS");
  return points;
}

std::unique_ptr<Part> make(BoardContext& ctx, const PartOptions& options) {
  namespace po = part_options;
  po::check_keys("pot", options, {"net", "volts", "ramp", "sine", "amplitude", "table"});
  const NetId net = po::net(ctx, "pot", options, "net");
  // Times in ramp and table count from the part's creation, and the sine starts its first turn
  // then.
  const Picos now = ctx.sched.now();
  const int shapes =
      static_cast<int>(options.count("ramp") + options.count("sine") + options.count("table"));
  if (shapes > 1) throw OptionError("", "pot: give one of ramp, sine and table");
  if (options.count("ramp"))
    return std::make_unique<Pot>(
        ctx, net, std::make_shared<PiecewiseLinearVoltage>(ramp(options.at("ramp"), now)));
  if (options.count("table"))
    return std::make_unique<Pot>(
        ctx, net, std::make_shared<PiecewiseLinearVoltage>(table(options.at("table"), now)));
  // Needed for both the constant and the sine, where it is the middle of the swing. As the key is
  // present from here on, the fallback 0 below is not used.
  if (!options.count("volts")) throw OptionError("volts", "pot: option 'volts' is required");
  const double mid = po::number("pot", options, "volts", 0, 0, kSupplyVolts);
  if (!options.count("sine")) return std::make_unique<Pot>(ctx, net, mid);
  const double hz = po::number("pot", options, "sine", 1, 1e-3, 1e6);
  const double amplitude = po::number("pot", options, "amplitude", 0, 0, kSupplyVolts / 2);
  // The separate limits are not enough: volts=3 with amplitude=1 passes both and would still peak
  // at 4 V.
  if (mid - amplitude < 0 || mid + amplitude > kSupplyVolts)
    throw OptionError("amplitude", "pot: volts +- amplitude must stay within 0 to 3.3 V");
  return std::make_unique<Pot>(ctx, net, std::make_shared<SineVoltage>(mid, amplitude, hz, now));
}

// The usage text has no "name=" in it, so create() removes that option before make() runs;
// check_keys() there would refuse it.
const PartRegistration kRegistration{
    {"pot",
     "pot:net=NET,volts=0..3.3 | ramp=V0..V1/TIME | sine=HZ,volts=MID,amplitude=A | "
     "table=TIME:V/TIME:V/...",
     make}};

}  // namespace

}  // namespace sim
