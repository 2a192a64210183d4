#include "chip/bootrom.hpp"

#include <cstring>
#include <string>

namespace sim {

const BootRom::Config BootRom::kLpc2103{14, Iap::kLpc2103};

BootRom::BootRom(const Config& config, Nets& nets, SystemControl& scb, ClockTree& clocks, Log& log)
    : config_(config), nets_(nets), scb_(scb), log_(log), commands_(config.iap, clocks, log) {}

bool BootRom::boot(MemoryPort& mem) {
  if (!nets_.level(config_.isp_pin)) {
    log_.guest_error("P0." + std::to_string(config_.isp_pin) +
                     " is low at reset: the boot loader would enter ISP mode (not modelled); the "
                     "CPU stays halted");
    return false;
  }
  std::uint32_t sum = 0;
  for (unsigned i = 0; i < 8; ++i) {
    std::uint32_t w;
    std::memcpy(&w, mem.flash() + 4 * i, 4);
    sum += w;
  }
  if (sum != 0) {
    log_.guest_error(
        "no valid user code (the vector words 0x00-0x1C do not sum to zero): the boot loader "
        "would wait for ISP on UART0; the CPU stays halted");
    return false;
  }
  scb_.write(SystemControl::MEMMAP, 1, 4);
  return true;
}

void BootRom::iap(std::uint32_t command, std::uint32_t result, MemoryPort& mem) {
  if (iap_) {
    iap_(command, result);
    return;
  }
  commands_.run(command, result, mem);
}

}  // namespace sim
