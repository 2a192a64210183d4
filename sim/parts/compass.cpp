/*
 * Measures how long the calibration net stays low and answers on the status net. A falling edge
 * stores the start time, the rising edge turns it into a width, and on_calibration_edge() sorts
 * that into counted, reported or ignored. count_pulse() keeps count_ and drives the status net.
 * Widths come from the scheduler's time at the two edges, so this class books no event of its own.
 */
#include "parts/compass.hpp"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "parts/part_options.hpp"

namespace sim {

Compass::Compass(BoardContext& ctx, NetId cal_pin, NetId status_pin, bool fail)
    : sched_(ctx.sched),
      nets_(ctx.nets),
      cal_pin_(cal_pin),
      status_pin_(status_pin),
      fail_(fail),
      driver_(nets_.add_driver("compass")),
      tally_(ctx.sched, ctx.log, "compass") {
  nets_.drive(status_pin_, driver_, Drive::Low);
  if (!nets_.level(cal_pin_)) {
    in_pulse_ = true;
    pulse_start_ = sched_.now();
  }
  listener_ = nets_.on_edge(cal_pin_, [this](NetId, bool level) { on_calibration_edge(level); });
}

Compass::~Compass() {
  nets_.remove_listener(listener_);
  nets_.drive(status_pin_, driver_, Drive::Release);
}

void Compass::on_calibration_edge(bool level) {
  if (!level) {
    in_pulse_ = true;
    pulse_start_ = sched_.now();
    return;
  }
  // A rise with no fall before it has no start time to measure from.
  if (!in_pulse_) return;
  in_pulse_ = false;
  const Picos width = sched_.now() - pulse_start_;
  if (width >= kMinPulse) {
    count_pulse();
    return;
  }
  // From 10 us up to 100 ms a pulse is reported but not counted; one of 3 us ends here.
  if (width < kInputFilter) return;
  // Glitches of a few instructions are as worth seeing as short presses.
  const bool tiny = width < kPicosPerMilli;
  char text[160];
  std::snprintf(text, sizeof text,
                "calibration pulse on %s lasted %.3f %s, under the 100 ms the module needs; not "
                "counted",
                nets_.name(cal_pin_).c_str(),
                static_cast<double>(width) / (tiny ? kPicosPerMicro : kPicosPerMilli),
                tiny ? "us" : "ms");
  // The width is negated, so the shortest pulse carries the highest value: -3 ms ranks above -50
  // ms.
  tally_.note("short", -static_cast<double>(width), text);
}

void Compass::count_pulse() {
  // count_ rests at 4 after a calibration, so the result can still be read; the fifth pulse sets
  // it to 0, lowers the status net and then counts as 1.
  if (count_ == kPulsesPerCalibration) {
    count_ = 0;
    nets_.drive(status_pin_, driver_, Drive::Low);
  }
  ++count_;
  // The drive depends on fail_ only at the fourth pulse, so setting it midway through a count
  // still decides how that count ends.
  if (count_ == kPulsesPerCalibration && !fail_) nets_.drive(status_pin_, driver_, Drive::High);
}

std::vector<PartKey> Compass::keys() const {
  return {{"fail", PartValueType::Flag, true, "the next count of four fails (status stays low)"},
          {"calibrated", PartValueType::Flag, false, "a count of four finished, status high"},
          {"pulses", PartValueType::Number, false, "pulses counted so far (0 to 4)"}};
}

void Compass::on_set(const std::string&, const PartValue& value) {
  set_fail(std::get<bool>(value));
}

PartValue Compass::on_get(const std::string& key) const {
  if (key == "fail") return fail_;
  if (key == "calibrated") return calibrated();
  return static_cast<double>(count_);
}

namespace {

std::unique_ptr<Part> make(BoardContext& ctx, const PartOptions& options) {
  namespace po = part_options;
  po::check_keys("compass", options, {"cal", "status", "fail"});
  const NetId cal = po::net(ctx, "compass", options, "cal");
  const NetId status = po::net(ctx, "compass", options, "status");
  if (cal == status) throw OptionError("status", "compass: cal and status must be different nets");
  return std::make_unique<Compass>(ctx, cal, status, po::flag("compass", options, "fail", false));
}

const PartRegistration kRegistration{{"compass", "compass:cal=NET,status=NET[,fail=1]", make}};

}  // namespace

}  // namespace sim
