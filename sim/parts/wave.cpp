/*
 * Drives a square wave or pulse train with one pending scheduler event at a time. begin_pulse()
 * sets the active level and schedules end_pulse(), which returns to idle and schedules the next
 * beginning until the count is reached. Both reckon from pulse_start_, not from the clock. make()
 * turns either way of giving the wave, frequency with duty or period with width, into the one
 * Shape the part runs on, and set_frequency() changes that Shape while it runs.
 */
#include "parts/wave.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "parts/part_options.hpp"

namespace sim {

Wave::Wave(BoardContext& ctx, NetId net, Shape shape)
    : sched_(ctx.sched),
      nets_(ctx.nets),
      net_(net),
      driver_(nets_.add_driver("wave")),
      shape_(shape) {
  drive_level(shape_.idle_level);
  // A start that is already due begins its pulse here, inside the constructor, and later pulses
  // are counted from now rather than from the given start.
  if (shape_.start <= sched_.now()) {
    pulse_start_ = sched_.now();
    begin_pulse();
  } else {
    pulse_start_ = shape_.start;
    event_ = sched_.schedule(shape_.start, [this] { begin_pulse(); });
  }
}

// The pending event captures this part, so it is cancelled before the part goes; releasing the
// driver then leaves the net to others.
Wave::~Wave() {
  sched_.cancel(event_);
  nets_.drive(net_, driver_, Drive::Release);
}

void Wave::drive_level(bool level) {
  nets_.drive(net_, driver_, level ? Drive::High : Drive::Low);
}

// Pulse k begins at start + k periods, exactly: no rounding piles up.
void Wave::begin_pulse() {
  ++pulses_;
  drive_level(!shape_.idle_level);
  event_ = sched_.schedule(pulse_start_ + shape_.width, [this] { end_pulse(); });
}

void Wave::end_pulse() {
  drive_level(shape_.idle_level);
  event_ = 0;
  // pulses_ was raised when the pulse began, so a count of 3 stops here after the third pulse has
  // ended, with no event left pending.
  if (shape_.count != 0 && pulses_ >= shape_.count) return;
  pulse_start_ += shape_.period;
  event_ = sched_.schedule(pulse_start_, [this] { begin_pulse(); });
}

// Events already scheduled keep their times. From 1000 Hz with a 250 us pulse, 2000 Hz gives a
// period of 500 us and a width of 125 us. The clamp leaves at least 1 ps at either level, so
// rounding cannot remove the pulse or the gap.
void Wave::set_frequency(double hz) {
  const double duty = static_cast<double>(shape_.width) / static_cast<double>(shape_.period);
  shape_.period = static_cast<Picos>(std::llround(kPicosPerSecond / hz));
  shape_.width =
      std::clamp(static_cast<Picos>(std::llround(static_cast<double>(shape_.period) * duty)),
                 Picos{1}, shape_.period - 1);
}

std::vector<PartKey> Wave::keys() const {
  return {{"hz", PartValueType::Number, true, "the frequency from the next pulse on (same duty)"},
          {"pulses", PartValueType::Number, false, "pulses begun so far"}};
}

void Wave::on_set(const std::string& key, const PartValue& value) {
  const double hz = std::get<double>(value);
  // Put as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(hz >= 1e-3 && hz <= 1e8)) bad_value(key, "must be from 0.001 to 1e8 Hz");
  set_frequency(hz);
}

PartValue Wave::on_get(const std::string& key) const {
  if (key == "hz") return kPicosPerSecond / static_cast<double>(shape_.period);
  return static_cast<double>(pulses_);
}

namespace {

std::unique_ptr<Part> make(BoardContext& ctx, const PartOptions& options) {
  namespace po = part_options;
  po::check_keys("wave", options,
                 {"net", "hz", "duty", "width", "period", "start", "count", "idle"});
  const NetId net = po::net(ctx, "wave", options, "net");
  Wave::Shape s{};
  const bool by_hz = options.count("hz") > 0;
  // Equal means both were given or neither was.
  if (by_hz == (options.count("period") > 0))
    throw OptionError("", "wave: give either hz (with duty) or period (with width)");
  if (by_hz) {
    if (options.count("width")) throw OptionError("width", "wave: width goes with period, not hz");
    const double hz = po::number("wave", options, "hz", 1, 1e-3, 1e8);
    const double duty = po::number("wave", options, "duty", 0.5, 0, 1);
    s.period = static_cast<Picos>(std::llround(kPicosPerSecond / hz));
    s.width = static_cast<Picos>(std::llround(static_cast<double>(s.period) * duty));
  } else {
    if (options.count("duty")) throw OptionError("duty", "wave: duty goes with hz, not period");
    s.period = po::duration("wave", options, "period", 0);
    s.width = po::duration("wave", options, "width", s.period / 2);
  }
  if (s.period < 2 || s.width > s.period)
    throw OptionError("", "wave: the pulse must fit in a period of at least 2 ps");
  // Also catches a duty that rounds away: at 1e8 Hz the period is 10000 ps, and a duty of 0.00001
  // gives a width of 0.
  if (s.width == 0 || s.width == s.period)
    throw OptionError("",
                      "wave: a pulse of 0 or the whole period is no wave (use a pot or a button)");
  // The option is a delay from now, while Shape holds an absolute time.
  s.start = ctx.sched.now() + po::duration("wave", options, "start", 0);
  s.count = static_cast<unsigned long long>(po::integer("wave", options, "count", 0, 0, 1LL << 40));
  s.idle_level = po::level("wave", options, "idle", false);
  return std::make_unique<Wave>(ctx, net, s);
}

const PartRegistration kRegistration{
    {"wave",
     "wave:net=NET,hz=HZ[,duty=0..1] | period=TIME[,width=TIME] [,start=TIME][,count=N]"
     "[,idle=low|high]",
     make}};

}  // namespace

}  // namespace sim
