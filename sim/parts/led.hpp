// A light-emitting diode on a net, through its resistor to ground (lit while
// the net is high) or to the supply (on=low: lit while the net is low). It
// draws no modelled current and drives nothing; with --verbose it logs each
// change as "led NAME: on" or "off", with the time.
//
//   --attach led:net=P0.9[,on=high|low][,name=TEXT]
#pragma once

#include <string>

#include "core/nets.hpp"
#include "parts/part.hpp"

namespace sim {

class Led : public Part {
 public:
  Led(BoardContext& ctx, NetId net, bool lit_when, std::string name);
  ~Led() override;
  Led(const Led&) = delete;
  Led& operator=(const Led&) = delete;

  std::string_view kind() const override { return "led"; }

  bool lit() const { return nets_.level(net_) == lit_when_; }
  unsigned changes() const { return changes_; }  // times it went on or off

 private:
  Nets& nets_;
  Log& log_;
  NetId net_;
  bool lit_when_;
  std::string name_;
  unsigned changes_ = 0;
  Nets::ListenerId listener_;
};

}  // namespace sim
