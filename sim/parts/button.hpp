// A push button between a net and ground (or, with level=high, the supply).
//
// Pressed, a button to ground pulls the net low the way an open-drain output
// does (so a pull-up against it is normal, and a chip output driving high
// against it is a short, reported as contention); a button to the supply
// drives it high. Released, it leaves the net alone. It is pressed during
// the given spans of simulated time (absolute, from power-up; a span already
// begun when the part is attached starts at once), or by a test through
// press() and release().
//
//   --attach button:net=P0.14[,level=low|high][,press=10ms-120ms/1s-1.5s]
#pragma once

#include <vector>

#include "core/nets.hpp"
#include "parts/part.hpp"
#include "parts/part_options.hpp"

namespace sim {

class Button : public Part {
 public:
  Button(BoardContext& ctx, NetId net, bool level, std::vector<part_options::Span> spans);
  ~Button() override;
  Button(const Button&) = delete;
  Button& operator=(const Button&) = delete;

  std::string_view kind() const override { return "button"; }

  void press();
  void release();
  bool pressed() const { return pressed_; }

  std::vector<PartKey> keys() const override;

 protected:
  void on_set(const std::string& key, const PartValue& value) override;
  PartValue on_get(const std::string& key) const override;

 private:
  void schedule_next();

  Scheduler& sched_;
  Nets& nets_;
  NetId net_;
  bool level_;
  Nets::DriverId driver_;
  std::vector<part_options::Span> spans_;
  std::size_t next_ = 0;  // the span whose start or end comes next
  bool pressed_ = false;
  Scheduler::Id event_ = 0;
};

}  // namespace sim
