// An RC network on a net: a capacitor C from the net to ground and a
// resistor R from the net to ground (to=gnd, the default) or to the supply
// (to=vcc), as a pin reads a pot, a thermistor or a photoresistor with a
// timing statement.
//
// While anything drives the net the capacitor follows the driven level at
// once (the pin's output resistance times C is well under a microsecond for
// the values used); when the last driver lets go it charges or discharges
// through R in closed form,
//   v(t) = target + (v0 - target) exp(-(t - t0) / RC),
// and the net schedules the exact instant the pin's input threshold is
// crossed: from 3.3 V through R to ground that is RC ln(3.3 / 1.6 V).
// A board pull on the same net is not modelled while the network is there.
//
// A photoresistor is this network with R changing over time: `r_at` lists
// the resistance from given times on, counted from the moment the part is
// attached ("0s:10k/1s:47k"), and a test may call
// set_r(). A change of R keeps the capacitor's voltage and bends the curve
// from there.
//
//   --attach rc:net=pin5,r=10k,c=100n[,to=gnd|vcc][,r_at=TIME:OHMS/...]
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "core/nets.hpp"
#include "parts/part.hpp"

namespace sim {

class Rc : public Part {
 public:
  struct Step {
    Picos at;
    double ohms;
  };
  Rc(BoardContext& ctx, NetId net, double ohms, double farads, bool to_supply,
     std::vector<Step> steps = {});
  ~Rc() override;
  Rc(const Rc&) = delete;
  Rc& operator=(const Rc&) = delete;

  std::string_view kind() const override { return "rc"; }

  void set_r(double ohms);
  double r() const { return ohms_; }
  double capacitor_volts() const;

  std::vector<PartKey> keys() const override;

 protected:
  void on_set(const std::string& key, const PartValue& value) override;
  PartValue on_get(const std::string& key) const override;

 private:
  class Curve;

  Picos tau() const;
  void on_drive(std::optional<double> volts);
  void schedule_step();

  Scheduler& sched_;
  Nets& nets_;
  NetId net_;
  Nets::DriverId driver_;
  double ohms_, farads_;
  double target_;  // where R pulls the capacitor: 0 V or 3.3 V
  std::shared_ptr<Curve> curve_;
  bool held_ = false;  // a driver holds the net
  std::vector<Step> steps_;
  std::size_t next_step_ = 0;
  Scheduler::Id step_event_ = 0;
  Nets::ListenerId listener_ = 0;
};

}  // namespace sim
