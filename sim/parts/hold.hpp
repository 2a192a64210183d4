// Something else holding a net low: a stuck bus, a second master, a slave
// that will not let go. The net is pulled low (open drain) during each of the
// given time spans, or while a test says so; the board's pull-up takes it
// back otherwise. Each hold and release is logged at --verbose.
//
//   --attach hold:net=P0.7,at=0ms-150ms[/300ms-310ms...]
#pragma once

#include <vector>

#include "core/nets.hpp"
#include "parts/part.hpp"
#include "parts/part_options.hpp"

namespace sim {

class Hold : public Part {
 public:
  Hold(BoardContext& ctx, NetId net, std::vector<part_options::Span> spans);
  ~Hold() override;
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  std::string_view kind() const override { return "hold"; }
  void set(bool holding);

 private:
  void schedule(std::size_t index);

  Scheduler& sched_;
  Nets& nets_;
  Log& log_;
  NetId net_;
  Nets::DriverId driver_;
  std::vector<part_options::Span> spans_;
  std::vector<Scheduler::Id> events_;
};

}  // namespace sim
