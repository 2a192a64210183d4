// A pull-up or pull-down resistor from a net to the supply or to ground: the
// net reads high (or low) while nothing drives it. A driver always wins over
// it, and an open-drain low against a pull-up is not contention.
//
//   --attach pullup:P0.2        (or pullup:net=P0.2; pulldown alike)
#pragma once

#include "core/nets.hpp"
#include "parts/part.hpp"

namespace sim {

class PullResistor : public Part {
 public:
  PullResistor(BoardContext& ctx, NetId net, Pull pull);
  ~PullResistor() override;
  PullResistor(const PullResistor&) = delete;
  PullResistor& operator=(const PullResistor&) = delete;

  std::string_view kind() const override { return pull_ == Pull::Up ? "pullup" : "pulldown"; }

 private:
  Nets& nets_;
  NetId net_;
  Pull pull_;
};

}  // namespace sim
