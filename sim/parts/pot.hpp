// A potentiometer's wiper, or any voltage-output sensor, on a net: a voltage
// (0 to 3.3 V) on the net while nothing drives it digitally. The voltage is
// fixed, or changes over simulated time from the moment the part is
// attached:
//   - volts=V                      fixed (a test may turn it with set_volts());
//   - ramp=V0..V1/TIME             from V0 to V1 in a straight line over TIME,
//                                  then held at V1;
//   - sine=HZ,volts=MID,amplitude=A  MID + A sin(2 pi HZ t), within 0..3.3 V;
//   - table=TIME:V/TIME:V/...      straight lines between the points, the
//                                  first value before the first point and the
//                                  last after the last.
// Digital readers see the exact instants the voltage crosses their input
// thresholds, found in closed form for each shape.
//
//   --attach pot:net=P0.22,volts=1.65
//   --attach pot:net=pin16,sine=2,volts=1.65,amplitude=1
#pragma once

#include <memory>

#include "core/analog.hpp"
#include "core/nets.hpp"
#include "parts/part.hpp"

namespace sim {

class Pot : public Part {
 public:
  Pot(BoardContext& ctx, NetId net, double volts);
  Pot(BoardContext& ctx, NetId net, std::shared_ptr<const AnalogSource> shape);
  ~Pot() override;
  Pot(const Pot&) = delete;
  Pot& operator=(const Pot&) = delete;

  std::string_view kind() const override { return "pot"; }

  void set_volts(double volts);
  double volts() const;  // now

  std::vector<PartKey> keys() const override;

 protected:
  void on_set(const std::string& key, const PartValue& value) override;
  PartValue on_get(const std::string& key) const override;

 private:
  Scheduler& sched_;
  Nets& nets_;
  NetId net_;
  Nets::DriverId driver_;
  std::shared_ptr<const AnalogSource> source_;
};

// Straight lines between (time, volts) points, held flat outside them.
class PiecewiseLinearVoltage final : public AnalogSource {
 public:
  struct Point {
    Picos at;
    double volts;
  };
  explicit PiecewiseLinearVoltage(std::vector<Point> points);
  double voltage(Picos t) const override;
  Picos crossing(Picos from, double threshold, bool rising) const override;

 private:
  std::vector<Point> points_;
};

// mid + amplitude sin(2 pi hz (t - t0)).
class SineVoltage final : public AnalogSource {
 public:
  SineVoltage(double mid, double amplitude, double hz, Picos t0);
  double voltage(Picos t) const override;
  Picos crossing(Picos from, double threshold, bool rising) const override;

 private:
  double phase_at(Picos t) const;  // radians, 0..2 pi
  double mid_, amplitude_, hz_;
  Picos t0_;
};

}  // namespace sim
