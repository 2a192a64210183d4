// A potentiometer's wiper on a net: a fixed voltage (0 to 3.3 V) on the net
// while nothing drives it digitally. A test may turn it with set_volts().
//
//   --attach pot:net=P0.22,volts=1.65
#pragma once

#include "core/nets.hpp"
#include "parts/part.hpp"

namespace sim {

class Pot : public Part {
 public:
  Pot(BoardContext& ctx, NetId net, double volts);
  ~Pot() override;
  Pot(const Pot&) = delete;
  Pot& operator=(const Pot&) = delete;

  std::string_view kind() const override { return "pot"; }

  void set_volts(double volts);
  double volts() const { return volts_; }

 private:
  Nets& nets_;
  NetId net_;
  Nets::DriverId driver_;
  double volts_;
};

}  // namespace sim
