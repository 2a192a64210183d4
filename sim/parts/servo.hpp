// A hobby servo on a net: each high pulse of 1.0 to 2.0 ms, repeated about
// every 20 ms, sets the horn's angle: 1.0 ms is 0 degrees, 1.5 ms the
// centre, 90 degrees, 2.0 ms 180 degrees, in proportion between. Pulses
// from 0.5 to 2.5 ms are accepted (many servos travel that far) and the
// angle stops at 0 and 180 degrees. A pulse outside 0.5..2.5 ms is out of
// range: the servo ignores it; too short and too long ones are tallied
// and reported once each at the end of the run, with the worst width and
// the count (each as it comes at --verbose). A gap of over 25 ms between pulses is not an error:
// the servo holds its angle, as a real one does between bursts.
//
// At --verbose each new angle (a change of a degree or more) is logged as
// "servo NAME: 90 degrees".
//
//   --attach servo:net=pin0[,name=TEXT]
#pragma once

#include <string>

#include "core/nets.hpp"
#include "parts/part.hpp"
#include "parts/violation_tally.hpp"

namespace sim {

class Servo : public Part {
 public:
  static constexpr Picos kMinPulse = 500 * kPicosPerMicro, kMaxPulse = 2500 * kPicosPerMicro;

  Servo(BoardContext& ctx, NetId net, std::string name);
  ~Servo() override;
  Servo(const Servo&) = delete;
  Servo& operator=(const Servo&) = delete;

  std::string_view kind() const override { return "servo"; }
  void report_violations() override { tally_.report(); }

  // The angle the last accepted pulse set; nothing before the first one.
  bool has_angle() const { return accepted_ > 0; }
  double angle() const { return angle_; }
  unsigned accepted() const { return accepted_; }
  unsigned out_of_range() const { return out_of_range_; }

  // The angle a pulse of `width` sets (0..180 degrees).
  static double angle_for(Picos width);

  std::vector<PartKey> keys() const override;

 protected:
  PartValue on_get(const std::string& key) const override;

 private:
  void on_edge(bool level);
  void take(Picos width);

  Scheduler& sched_;
  Nets& nets_;
  Log& log_;
  std::string name_;
  Picos rise_ = 0;
  bool high_ = false;
  double angle_ = 0, logged_ = -1000;
  unsigned accepted_ = 0, out_of_range_ = 0;
  ViolationTally tally_;
  Nets::ListenerId listener_;
};

}  // namespace sim
