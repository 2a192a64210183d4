// A 74HC165 parallel-in shift register, as its data sheet behaves.
//
// /PL low loads the eight inputs A..H into the stages, asynchronously (while
// it stays low the stages follow the inputs). With /PL high, each rising edge
// of the clock shifts: stage A takes SER, every other stage the one before,
// and QH shows stage H, so right after a load QH shows input H. CLK and
// CLK INH are interchangeable (the device ORs them): a rising edge of either
// while the other is low clocks. QH follows after a propagation delay, so
// that chained 165s (QH into the next one's SER) shift correctly. An input
// reads its net when one is given (a button on it), else its bit of
// `value` (bit 0 = A .. bit 7 = H). Without clkinh the clock is never
// inhibited; without ser stage A takes 0.
//
//   --attach hc165:pl=NET,clk=NET,qh=NET[,clkinh=NET][,ser=NET][,value=0xA5]
//            [,a=NET,...,h=NET][,name=TEXT]
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/nets.hpp"
#include "parts/part.hpp"

namespace sim {

class Hc165 : public Part {
 public:
  static constexpr Picos kPropagation = 25'000;  // 25 ns, 74HC at 3.3 V

  struct Config {
    NetId pl = 0, clk = 0, qh = 0;
    std::optional<NetId> clkinh, ser;
    std::uint8_t value = 0;
    std::array<std::optional<NetId>, 8> inputs;  // A..H
    std::string name;
  };

  Hc165(BoardContext& ctx, Config config);
  ~Hc165() override;
  Hc165(const Hc165&) = delete;
  Hc165& operator=(const Hc165&) = delete;

  std::string_view kind() const override { return "hc165"; }
  // The inputs without a net of their own (bit 0 = A).
  void set_value(std::uint8_t value);
  std::uint8_t inputs() const;  // bit 0 = A .. bit 7 = H
  std::uint8_t stages() const { return stages_; }

 private:
  bool loading() const { return !nets_.level(config_.pl); }
  bool clock_level() const;
  void on_clock_input();
  void load();
  void update_qh();

  Scheduler& sched_;
  Nets& nets_;
  Log& log_;
  Config config_;
  Nets::DriverId driver_;
  std::uint8_t stages_ = 0;
  bool clock_ = false;  // CLK OR CLK INH
  std::vector<Nets::ListenerId> listeners_;
  Scheduler::Id pending_ = 0;
};

}  // namespace sim
