// The boot ROM's behaviour (the 8 KB boot block at 0x7FFF_E000), without
// running its code.
//
// Modelled: the boot loader's decisions after a hardware reset - the ISP
// request pin low (P0.14 on this chip) asks for ISP; an image whose eight
// vector words do not sum to zero is not valid user code; either way the CPU
// stays halted and this is reported. Otherwise MEMMAP becomes 01 (user
// flash) and user code starts at 0. The IAP entry (Thumb code at
// 0x7FFF_FFF0, called at 0x7FFF_FFF1) goes to a handler when one is
// installed; without one every command answers INVALID_COMMAND (1) in the
// first word of the result table.
// Not modelled: the ISP command handler over UART0, the IAP commands
// themselves, code read protection.
#pragma once

#include <cstdint>
#include <functional>

#include "chip/chip.hpp"
#include "chip/scb.hpp"
#include "core/log.hpp"
#include "core/nets.hpp"
#include "core/system.hpp"

namespace sim {

class BootRom {
 public:
  struct Config {
    unsigned isp_pin;  // port-0 pin sampled at reset: low asks for ISP
  };
  static const Config kLpc2103;
  static constexpr std::uint32_t kInvalidCommand = 1;

  BootRom(const Config& config, Nets& nets, SystemControl& scb, Log& log);

  bool boot(MemoryPort& mem);
  void iap(std::uint32_t command, std::uint32_t result, MemoryPort& mem);
  void set_iap_handler(IapHandler handler) { iap_ = std::move(handler); }

 private:
  Config config_;
  Nets& nets_;
  SystemControl& scb_;
  Log& log_;
  IapHandler iap_;
};

}  // namespace sim
