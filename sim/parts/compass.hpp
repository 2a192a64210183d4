// The robot's compass module, as its calibration interface behaves.
//
// Two wires: a calibration input that the board pulls low once per compass
// point, and a status output. The module drives the status line low at rest.
// A pulse counts when the calibration line has been held low for at least
// 100 ms and is then released; the count is taken at the release. At the end
// of the fourth counted pulse the module drives the status line high
// (calibrated), or, built with fail=1, leaves it low. The first counted pulse
// after that drives it low again and is the first of a new count. A shorter
// pulse is a protocol violation: not counted, the status line keeps its
// level, and such pulses are reported once at the end of the run with the
// shortest and how many (each as it comes at --verbose). Pulses under 10 us are below what the
// module's input filter passes: ignored without a report (the board's own start-up, which makes the
// line an output before setting it high, gives one of a fraction of a microsecond). A line already
// low when the module is attached starts a pulse at that instant.
//
//   --attach compass:cal=P0.13,status=P0.19[,fail=1]   (any net names)
#pragma once

#include "core/nets.hpp"
#include "core/time.hpp"
#include "parts/part.hpp"
#include "parts/violation_tally.hpp"

namespace sim {

class Compass : public Part {
 public:
  static constexpr Picos kMinPulse = 100 * kPicosPerMilli;
  static constexpr Picos kInputFilter = 10 * kPicosPerMicro;
  static constexpr unsigned kPulsesPerCalibration = 4;

  Compass(BoardContext& ctx, NetId cal, NetId status, bool fail);
  ~Compass() override;
  Compass(const Compass&) = delete;
  Compass& operator=(const Compass&) = delete;

  std::string_view kind() const override { return "compass"; }
  void report_violations() override { tally_.report(); }

  // Pulses counted towards the current calibration (0..4; 4 = finished).
  unsigned pulses_counted() const { return count_; }
  // Finished a count of four and built to succeed: the status line is high.
  bool calibrated() const { return count_ == kPulsesPerCalibration && !fail_; }
  // Built to fail from now on: a count of four leaves the status line low.
  void set_fail(bool fail) { fail_ = fail; }

  std::vector<PartKey> keys() const override;

 protected:
  void on_set(const std::string& key, const PartValue& value) override;
  PartValue on_get(const std::string& key) const override;

 private:
  void on_calibration_edge(bool level);
  void count_pulse();

  Scheduler& sched_;
  Nets& nets_;
  NetId cal_pin_, status_pin_;
  bool fail_;
  Nets::DriverId driver_;
  Nets::ListenerId listener_;
  ViolationTally tally_;  // pulses too short to count
  bool in_pulse_ = false;
  Picos pulse_start_ = 0;
  unsigned count_ = 0;
};

}  // namespace sim
