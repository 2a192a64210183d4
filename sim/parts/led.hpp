// A light-emitting diode on a net, through its resistor to ground (lit while
// the net is high) or to the supply (on=low: lit while the net is low). It
// draws no modelled current and drives nothing.
//
// With --verbose it logs what an eye would see. Changes are counted in
// windows of 20 ms; the first two of a window are logged at once as
// "led NAME: on" or "off". An LED switched faster (a PWM) looks dimmed: a
// window that ends with more than two changes is logged as
// "led NAME: 37% brightness" (its lit share, whenever that moves by two
// points or more),
// and when the switching stops the steady level is logged 20 ms after the
// last change.
//
//   --attach led:net=P0.9[,on=high|low][,name=TEXT]
#pragma once

#include <string>

#include "core/nets.hpp"
#include "parts/part.hpp"

namespace sim {

class Led : public Part {
 public:
  static constexpr Picos kWindow = 20 * kPicosPerMilli;  // what the eye blends

  Led(BoardContext& ctx, NetId net, bool lit_when, std::string name);
  ~Led() override;
  Led(const Led&) = delete;
  Led& operator=(const Led&) = delete;

  std::string_view kind() const override { return "led"; }

  bool lit() const { return nets_.level(net_) == lit_when_; }
  unsigned changes() const { return changes_; }  // times it went on or off
  // The lit share last reported for a dimmed window, in per cent; -1 before
  // any.
  int brightness() const { return brightness_; }

  std::vector<PartKey> keys() const override;

 protected:
  PartValue on_get(const std::string& key) const override;

 private:
  void on_edge();
  void close_window(Picos now);
  void report(const std::string& what);

  Scheduler& sched_;
  Nets& nets_;
  Log& log_;
  NetId net_;
  bool lit_when_;
  std::string name_;
  unsigned changes_ = 0;
  Picos window_start_ = 0, last_edge_ = 0, lit_in_window_ = 0;  // lit time before last_edge_
  unsigned changes_in_window_ = 0;
  bool was_lit_;
  bool seen_edge_ = false, dimmed_ = false;
  int brightness_ = -1;
  std::string reported_;
  Scheduler::Id quiet_event_ = 0;
  Nets::ListenerId listener_;
};

}  // namespace sim
