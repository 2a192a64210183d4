// Voltages that parts put on nets, as functions of simulated time.
//
// A source knows its voltage at any instant and, in closed form, the first
// instant its voltage reaches a threshold. The nets use the latter to
// schedule the exact time a digital reader sees the level change, so a
// capacitor discharging through a resistor costs one event per threshold
// crossing, not one per time step.
#pragma once

#include <cmath>

#include "core/time.hpp"

namespace sim {

inline constexpr double kSupplyVolts = 3.3;

class AnalogSource {
 public:
  virtual ~AnalogSource() = default;
  virtual double voltage(Picos t) const = 0;
  // The earliest time at or after `from` at which the voltage is at or above
  // `threshold` (`rising`) or at or below it (falling); kNever if that never
  // happens.
  virtual Picos crossing(Picos from, double threshold, bool rising) const = 0;
};

// A fixed voltage: a potentiometer's wiper, a reference.
class ConstantVoltage final : public AnalogSource {
 public:
  explicit ConstantVoltage(double volts) : volts_(volts) {}
  double voltage(Picos) const override { return volts_; }
  Picos crossing(Picos from, double threshold, bool rising) const override {
    return (rising ? volts_ >= threshold : volts_ <= threshold) ? from : kNever;
  }

 private:
  double volts_;
};

// A first-order step response: from `start` volts at time `t0` towards
// `target` with time constant `tau` (an RC network charging or discharging):
//   v(t) = target + (start - target) * exp(-(t - t0) / tau)
// Before t0 the voltage is `start`.
class ExponentialVoltage final : public AnalogSource {
 public:
  ExponentialVoltage(double start, double target, Picos t0, Picos tau)
      : start_(start), target_(target), t0_(t0), tau_(tau > 0 ? tau : 1) {}

  double voltage(Picos t) const override {
    if (t <= t0_) return start_;
    const double x = static_cast<double>(t - t0_) / static_cast<double>(tau_);
    return target_ + (start_ - target_) * std::exp(-x);
  }

  // Solves target + (start - target) e^(-x) = threshold for x, then rounds
  // the time up to a whole picosecond so the threshold is reached by then.
  Picos crossing(Picos from, double threshold, bool rising) const override {
    const auto reached = [&](double v) { return rising ? v >= threshold : v <= threshold; };
    if (reached(voltage(from))) return from;
    const bool heads_there = rising ? target_ > threshold : target_ < threshold;
    if (!heads_there) return kNever;
    const double x = std::log((start_ - target_) / (threshold - target_));
    const double dt = std::ceil(x * static_cast<double>(tau_));
    if (!(dt < static_cast<double>(kNever - t0_))) return kNever;
    Picos t = t0_ + static_cast<Picos>(dt);
    if (t < from) t = from;
    // Rounding of exp() may leave v(t) a hair short of the threshold.
    for (int i = 0; i < 1000 && !reached(voltage(t)); ++i) ++t;
    return t;
  }

 private:
  double start_, target_;
  Picos t0_, tau_;
};

}  // namespace sim
