// The boot ROM's behaviour (the 8 KB boot block at 0x7FFF_E000), without
// running its code.
//
// Modelled: the boot loader's decisions after a hardware reset - the ISP
// request pin low (P0.14 on this chip) asks for ISP; an image whose eight
// vector words do not sum to zero is not valid user code; either way the CPU
// stays halted and this is reported. Otherwise MEMMAP becomes 01 (user
// flash) and user code starts at 0. The IAP entry (Thumb code at
// 0x7FFF_FFF0, called at 0x7FFF_FFF1) runs the programming commands of
// iap.hpp, or a handler installed in their place (tests).
// Not modelled: the ISP command handler over UART0, code read protection.
#pragma once

#include <cstdint>
#include <functional>

#include "chip/chip.hpp"
#include "chip/iap.hpp"
#include "chip/scb.hpp"
#include "core/log.hpp"
#include "core/nets.hpp"
#include "core/system.hpp"

namespace sim {

class BootRom {
 public:
  struct Config {
    unsigned isp_pin;  // port-0 pin sampled at reset: low asks for ISP
    Iap::Config iap;
  };
  static const Config kLpc2103;
  static constexpr std::uint32_t kInvalidCommand = 1;

  BootRom(const Config& config, Nets& nets, SystemControl& scb, ClockTree& clocks, Log& log);

  bool boot(MemoryPort& mem);
  void iap(std::uint32_t command, std::uint32_t result, MemoryPort& mem);
  void set_iap_handler(IapHandler handler) { iap_ = std::move(handler); }
  void on_flash_written(std::function<void()> fn) { commands_.on_flash_written(std::move(fn)); }
  void set_image_sectors(std::uint32_t mask) { commands_.set_image_sectors(mask); }
  void reset() { commands_.reset(); }

 private:
  Config config_;
  Nets& nets_;
  SystemControl& scb_;
  Log& log_;
  IapHandler iap_;
  Iap commands_;
};

}  // namespace sim
