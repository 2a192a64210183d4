// An ultrasonic range finder at a set distance from an obstacle.
//
// Two pins (trig=, echo=): a high pulse of at least 10 us on TRIG starts a
// measurement at its falling edge; after the burst (holdoff, 200 us) ECHO
// goes high for the sound's round trip, 58 us per centimetre. ECHO is the
// module's push-pull output, low between echoes.
// One pin (pin=): a high pulse of at least 2 us from the board starts it;
// the ranger then drives the pin low through its holdoff (750 us) and high
// for the round trip, then lets go of it. Give the line a pull-down so it
// rests low (a floating pin reads high here).
//
// Distances from 2 to 400 cm echo; nearer or farther (nothing in range)
// gives the module's no-echo pulse of 38 ms. A trigger shorter than the
// minimum is ignored, as is a trigger during a measurement; both are
// tallied and reported once per kind at the end of the run (the shortest
// trigger, the count). A test moves the obstacle with set_distance_cm().
//
//   --attach ranger:trig=pin12,echo=pin13[,cm=100]
//   --attach ranger:pin=pin12[,cm=100]
#pragma once

#include <optional>

#include "core/nets.hpp"
#include "parts/part.hpp"
#include "parts/violation_tally.hpp"

namespace sim {

class Ranger : public Part {
 public:
  static constexpr Picos kPerCm = 58 * kPicosPerMicro;
  static constexpr Picos kNoEcho = 38 * kPicosPerMilli;
  static constexpr double kMinCm = 2, kMaxCm = 400;

  // `trig` and `echo` equal: the one-pin kind.
  Ranger(BoardContext& ctx, NetId trig, NetId echo, double cm);
  ~Ranger() override;
  Ranger(const Ranger&) = delete;
  Ranger& operator=(const Ranger&) = delete;

  std::string_view kind() const override { return "ranger"; }
  void report_violations() override { tally_.report(); }

  void set_distance_cm(double cm) { cm_ = cm; }
  double distance_cm() const { return cm_; }
  // The echo pulse's width at the present distance.
  Picos echo_width() const;
  unsigned measurements() const { return measurements_; }

  std::vector<PartKey> keys() const override;

 protected:
  void on_set(const std::string& key, const PartValue& value) override;
  PartValue on_get(const std::string& key) const override;

 private:
  bool one_pin() const { return trig_ == echo_; }
  Picos holdoff() const { return one_pin() ? 750 * kPicosPerMicro : 200 * kPicosPerMicro; }
  Picos min_trigger() const { return one_pin() ? 2 * kPicosPerMicro : 10 * kPicosPerMicro; }
  void on_trig_edge(bool level);
  void start();

  Scheduler& sched_;
  Nets& nets_;
  Log& log_;
  NetId trig_, echo_;
  Nets::DriverId driver_;
  double cm_;
  bool busy_ = false, trig_high_ = false;
  Picos rise_ = 0;
  unsigned measurements_ = 0;
  ViolationTally tally_;
  Scheduler::Id event_ = 0;
  Nets::ListenerId listener_;
};

}  // namespace sim
