#include "cpu/cost_model.hpp"

#include <algorithm>

namespace sim {

BlockCost block_cost(const std::vector<decode::Insn>& insns, bool in_flash, bool self_loop,
                     const FlashTiming& flash, const CostSettings& settings) {
  BlockCost cost;
  cost.before.reserve(insns.size());
  const std::uint32_t wait = in_flash ? std::max(flash.mamtim, 1u) - 1 : 0;
  const unsigned mode = flash.mamcr & 3;
  std::uint32_t total = 0;
  if (wait && (mode == 1 || (mode == 2 && !self_loop))) total += wait;  // block entry
  cost.entry_wait = total;
  cost.fail_refund.reserve(insns.size());
  const std::uint32_t failed = 1 + (mode == 0 ? wait : 0);  // one S cycle, its fetch
  for (const auto& in : insns) {
    cost.before.push_back(total);
    std::uint32_t c = in.cycles;
    if (in.multiply) c += settings.multiply_cycles;
    if (wait) {
      if (mode == 0) {
        c += wait;
        if (in.writes_pc) c += 2 * wait;
      }
      if (in.flash_literal && mode != 2) c += wait;
    }
    cost.fail_refund.push_back(in.cond != 0xE && c > failed ? c - failed : 0);
    total += c;
  }
  cost.total = total;
  return cost;
}

std::uint32_t apb_stall_cycles(std::uint32_t cclk_hz, std::uint32_t pclk_hz,
                               const CostSettings& settings) {
  const std::uint32_t ratio = pclk_hz ? (cclk_hz + pclk_hz - 1) / pclk_hz : 1;
  return settings.apb_stall_pclk * ratio + settings.apb_stall_cclk;
}

}  // namespace sim
