/*
 * Works out the CCLK cycles an APB access stalls the core.
 */
#include "cpu/cost_model.hpp"

#include <algorithm>

namespace sim {

std::uint32_t apb_stall_cycles(std::uint32_t cclk_hz, std::uint32_t pclk_hz,
                               const CostSettings& settings) {
  // Rounded up, so 60 MHz over 25 MHz gives 3; a zero PCLK counts as 1 instead of dividing.
  const std::uint32_t ratio = pclk_hz ? (cclk_hz + pclk_hz - 1) / pclk_hz : 1;
  return settings.apb_stall_pclk * ratio + settings.apb_stall_cclk;
}

}  // namespace sim
