// A signal generator on a net: a square wave of a given frequency and duty,
// or a train of pulses of a given width and period, driven push-pull. Each
// period starts with its pulse (the level opposite to `idle`, high by
// default); `count` limits the number of pulses (0: forever), `start`
// delays the first one from the moment the part is attached. After the last
// pulse the net stays at the idle level, driven. One event per edge.
//
//   --attach wave:net=pin6,hz=1000[,duty=0.5][,start=TIME][,count=N][,idle=low|high]
//   --attach wave:net=pin6,width=250us,period=1ms[,...]
#pragma once

#include "core/nets.hpp"
#include "parts/part.hpp"

namespace sim {

class Wave : public Part {
 public:
  struct Shape {
    Picos period;
    Picos width;               // of the pulse, within the period
    Picos start;               // of the first pulse (absolute)
    unsigned long long count;  // 0: forever
    bool idle_level;
  };
  Wave(BoardContext& ctx, NetId net, Shape shape);
  ~Wave() override;
  Wave(const Wave&) = delete;
  Wave& operator=(const Wave&) = delete;

  std::string_view kind() const override { return "wave"; }
  unsigned long long pulses() const { return pulses_; }  // begun so far
  // A new frequency with the same duty, from the next pulse on.
  void set_frequency(double hz);

  std::vector<PartKey> keys() const override;

 protected:
  void on_set(const std::string& key, const PartValue& value) override;
  PartValue on_get(const std::string& key) const override;

 private:
  void begin_pulse();
  void end_pulse();
  void drive_level(bool level);

  Scheduler& sched_;
  Nets& nets_;
  NetId net_;
  Nets::DriverId driver_;
  Shape shape_;
  Picos pulse_start_ = 0;
  unsigned long long pulses_ = 0;
  Scheduler::Id event_ = 0;
};

}  // namespace sim
