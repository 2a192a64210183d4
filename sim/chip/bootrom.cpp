/*
 * Decides what happens after reset: run user code from flash or hand control to the serial loader.
 * boot() checks the pin and vectors; if they fail, it starts ISP, whose go callback can lead back
 * into boot(). IAP calls and the ISP loader share one command object.
 */
#include "chip/bootrom.hpp"

#include <cstring>
#include <string>

namespace sim {

const BootRom::Config BootRom::kLpc2103{14, Iap::kLpc2103, Isp::kLpc2103};

BootRom::BootRom(const Config& config, Scheduler& sched, Nets& nets, SystemControl& scb,
                 ClockTree& clocks, Peripheral& uart, Peripheral& pin_connect, Log& log)
    : config_(config),
      nets_(nets),
      scb_(scb),
      log_(log),
      commands_(config.iap, clocks, log),
      isp_(config.isp, sched, clocks, uart, pin_connect, commands_, log) {}

void BootRom::reset() {
  isp_.stop();
  commands_.reset();
}

// True means the caller may start the core at 0; false means ISP has started. The callback keeps a
// reference to `mem`, which must outlive the ISP session.
bool BootRom::boot(MemoryPort& mem) {
  if (user_code_valid(mem)) {
    scb_.write(SystemControl::MEMMAP, 1, 4);
    return true;
  }
  isp_.start(mem, [this, &mem](std::uint32_t addr, bool thumb) { go(addr, thumb, mem); });
  return false;
}

// The loader's checks: the ISP pin, then the vectors' sum.
bool BootRom::user_code_valid(MemoryPort& mem) {
  if (!nets_.level(config_.isp_pin)) {
    log_.info("P0." + std::to_string(config_.isp_pin) +
              " is low: the boot loader waits for ISP on UART0");
    return false;
  }
  // The sum wraps at 32 bits. Eight blank words give 0xFFFFFFF8, so blank flash fails too, and
  // `blank` only selects the message.
  std::uint32_t sum = 0;
  bool blank = true;
  for (unsigned i = 0; i < 8; ++i) {
    std::uint32_t w;
    std::memcpy(&w, mem.flash() + 4 * i, 4);
    sum += w;
    blank &= w == 0xFFFFFFFF;
  }
  if (sum == 0) return true;
  const std::string what =
      "the boot loader waits for ISP on UART0, the CPU halted until it is told to go";
  if (blank) {
    log_.info("flash is blank: " + what);
  } else {
    log_.guest_error("no valid user code (the vector words 0x00-0x1C do not sum to zero): " + what);
  }
  return false;
}

void BootRom::go(std::uint32_t addr, bool thumb, MemoryPort& mem) {
  // If the checks fail again, boot() has already restarted ISP and the core is not run.
  if (addr == 0 && !thumb && scb_.memmap() == 0) {
    if (boot(mem)) mem.run_from(0, false);
    return;
  }
  mem.run_from(addr, thumb);
}

void BootRom::iap(std::uint32_t command, std::uint32_t result, MemoryPort& mem) {
  if (iap_) {
    iap_(command, result);
    return;
  }
  commands_.run(command, result, mem);
}

}  // namespace sim
