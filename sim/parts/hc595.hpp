// A 74HC595 shift register with output latch, as its data sheet behaves.
//
// SER is shifted into stage A on each rising edge of SRCLK, every stage
// taking the one before; QH' (the last stage) chains into the next 595's SER
// through a board net. A rising edge of RCLK copies the stages into the
// output latch; QA..QH show the latch while /OE is low and float while it is
// high. RCLK may be tied to SRCLK: each rising edge then latches the stages
// as they were before that edge's shift, so the outputs show the shift
// register one clock behind (a ninth clock shows a byte). /SRCLR low clears the stages (and holds
// them clear). Outputs follow their inputs after a propagation delay (kPropagation), so that two
// 595s clocked by one SRCLK shift a chain correctly: the second samples the first's QH' as it was
// before the edge. At power-up stages and latch are 0. Without an oe net the outputs are always
// enabled, without srclr the stages are never cleared. Each latch update is logged at --verbose as
// the eight bits, QH first ("hc595 NAME: latch QH..QA 10110010").
//
//   --attach hc595:ser=NET,srclk=NET,rclk=NET[,oe=NET][,srclr=NET][,qh2=NET]
//            [,qa=NET,...,qh=NET][,name=TEXT]
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/nets.hpp"
#include "parts/part.hpp"

namespace sim {

class Hc595 : public Part {
 public:
  static constexpr Picos kPropagation = 25'000;  // 25 ns, 74HC at 3.3 V

  struct Config {
    NetId ser = 0, srclk = 0, rclk = 0;
    std::optional<NetId> oe, srclr, qh2;
    std::array<std::optional<NetId>, 8> q;  // QA..QH
    std::string name;
  };

  Hc595(BoardContext& ctx, Config config);
  ~Hc595() override;
  Hc595(const Hc595&) = delete;
  Hc595& operator=(const Hc595&) = delete;

  std::string_view kind() const override { return "hc595"; }
  std::uint8_t stages() const { return stages_; }  // bit 0 = stage A
  std::uint8_t latch() const { return latch_; }    // bit 0 = QA

  std::vector<PartKey> keys() const override;

 protected:
  PartValue on_get(const std::string& key) const override;

 private:
  bool enabled() const { return !config_.oe || !nets_.level(*config_.oe); }
  bool clearing() const { return config_.srclr && !nets_.level(*config_.srclr); }
  void on_shift_clock();
  void on_latch_clock();
  enum Update { kChain, kOutputs };
  void after_delay(Update which);
  void drive_chain_output();
  void drive_outputs();

  Scheduler& sched_;
  Nets& nets_;
  Log& log_;
  Config config_;
  Nets::DriverId driver_;
  std::uint8_t stages_ = 0, latch_ = 0;
  std::uint8_t before_shift_ = 0;  // the stages before the last shift
  Picos shifted_at_ = kNever;
  std::vector<Nets::ListenerId> listeners_;
  std::array<Scheduler::Id, 2> pending_{};
};

}  // namespace sim
