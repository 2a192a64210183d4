// The boot ROM's behaviour (the 8 KB boot block at 0x7FFF_E000), without
// running its code.
//
// Modelled: the boot loader's decisions after a hardware reset - the ISP
// request pin low (P0.14 on this chip) asks for ISP; an image whose eight
// vector words do not sum to zero is not valid user code, and the loader
// waits for ISP on UART0 (isp.hpp) with the CPU halted. Otherwise MEMMAP
// becomes 01 (user flash) and user code starts at 0. ISP's G command starts
// the core at its address with MEMMAP left at 00 (the boot loader's map), so
// "G 0 A" runs the ROM's own reset vector: the loader looks at the pin and
// the vectors again, and starts user code or enters ISP anew (which is why a
// programmer lets go of P0.14 before G). The IAP entry (Thumb code at
// 0x7FFF_FFF0, called at 0x7FFF_FFF1) runs the programming commands of
// iap.hpp, or a handler installed in their place (tests).
// Not modelled: code read protection, the watchdog flag that makes the
// loader ignore P0.14, the 3 ms the loader takes before it samples P0.14.
#pragma once

#include <cstdint>
#include <functional>

#include "chip/chip.hpp"
#include "chip/iap.hpp"
#include "chip/isp.hpp"
#include "chip/scb.hpp"
#include "core/log.hpp"
#include "core/nets.hpp"
#include "core/peripheral.hpp"
#include "core/system.hpp"

namespace sim {

class BootRom {
 public:
  struct Config {
    unsigned isp_pin;  // port-0 pin sampled at reset: low asks for ISP
    Iap::Config iap;
    Isp::Config isp;
  };
  static const Config kLpc2103;
  static constexpr std::uint32_t kInvalidCommand = 1;

  // `uart` and `pin_connect`: the blocks the ISP loader programs.
  BootRom(const Config& config, Scheduler& sched, Nets& nets, SystemControl& scb, ClockTree& clocks,
          Peripheral& uart, Peripheral& pin_connect, Log& log);

  bool boot(MemoryPort& mem);
  void iap(std::uint32_t command, std::uint32_t result, MemoryPort& mem);
  void set_iap_handler(IapHandler handler) { iap_ = std::move(handler); }
  void on_flash_written(std::function<void()> fn) { commands_.on_flash_written(std::move(fn)); }
  void set_image_sectors(std::uint32_t mask) { commands_.set_image_sectors(mask); }
  // Where the ISP loader's auto-baud finds the host's rate (isp.hpp).
  void set_host_rate(Isp::HostRate fn) { isp_.set_host_rate(std::move(fn)); }
  bool in_isp() const { return isp_.active(); }
  void reset();

 private:
  bool user_code_valid(MemoryPort& mem);
  void go(std::uint32_t addr, bool thumb, MemoryPort& mem);

  Config config_;
  Nets& nets_;
  SystemControl& scb_;
  Log& log_;
  IapHandler iap_;
  Iap commands_;
  Isp isp_;
};

}  // namespace sim
