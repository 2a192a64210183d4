// WriteFlash, start_pll and stop_pll: writing RAM into on-chip flash through
// the boot ROM (ARM state).
#include "wrflash.h"

#include "isr.h"
#include "lpc2103.hpp"

using namespace lpc;

extern "C" {
uint32_t results[4];
uint8_t sector_erased = 0xFF;
}

namespace {

// The boot ROM's command block.
struct iap_in {
  uint32_t cmd;
  uint32_t par[4];
};

// Thumb code in the boot block, called with the command and result blocks.
using IapEntry = void (*)(iap_in*, uint32_t*);
constexpr uint32_t kIapEntry = 0x7FFFFFF1;

constexpr uint32_t kPrepare = 50, kCopy = 51, kErase = 52;
constexpr uint32_t kOscillatorKhz = 20000;  // the processor's clock with the PLL off
constexpr uint32_t kFailedFirstPrepare = 0xAA, kFailedErase = 0xBB, kFailedSecondPrepare = 0xCC;
constexpr uint32_t kDelayCount = 1'000'000;
constexpr uint32_t kStatusPin = 1u << 15;  // P0.15, board pin 15
constexpr uint32_t kFlashSize = 0x8000;    // what this board's CPU can read

struct Sector {
  uint32_t number, start, size;
};

// The sector holding `addr`, by chip type; false for an unknown type.
bool sector_of(uint32_t addr, int cpu_type, Sector& s) {
  switch (cpu_type) {
    case 2103: s = {addr >> 12, addr & ~0xFFFu, 0x1000}; return true;
    case 2106: s = {addr >> 13, addr & ~0x1FFFu, 0x2000}; return true;
    case 2138:
      if (addr < 0x8000) {
        s = {addr >> 12, addr & ~0xFFFu, 0x1000};
      } else if (addr < 0x78000) {
        s = {(addr >> 15) + 7, addr & ~0x7FFFu, 0x8000};
      } else if (addr < 0x80000) {
        s = {((addr & 0x7000) >> 12) + 22, addr & ~0xFFFu, 0x1000};
      } else {
        s = {addr >> 12, addr & ~0xFFFu, 0x1000};  // beyond the last sector: refused
      }
      return true;
  }
  return false;
}

void pll_feed() {
  reg(PLLFEED) = PLLFEED_FIRST;
  reg(PLLFEED) = PLLFEED_SECOND;
}

void delay() {
  volatile uint32_t k = 0;
  while (k < kDelayCount) k = k + 1;
}

// One boot-ROM command, framed by the status pin; answers its status.
uint32_t run(iap_in& iap) {
  reg(IOSET) = kStatusPin;
  reinterpret_cast<IapEntry>(kIapEntry)(&iap, results);
  reg(IOCLR) = kStatusPin;
  return results[0];
}

// Whether the bytes from `addr` to the end of the block or of its sector,
// whichever comes first, read erased. Flash this CPU cannot read counts as
// not blank (the boot ROM will refuse it anyway).
bool still_blank(uint32_t addr, uint32_t size, const Sector& s) {
  const uint32_t sector_left = s.start + s.size - addr;
  const uint32_t end = addr + (size < sector_left ? size : sector_left);
  if (end > kFlashSize || end < addr) return false;
  for (uint32_t a = addr; a < end; ++a)
    if (*reinterpret_cast<const volatile uint8_t*>(a) != 0xFF) return false;
  return true;
}

}  // namespace

extern "C" void start_pll(void) {
  reg(PLLCON) = PLLCON_PLLE;
  pll_feed();
  while ((reg(PLLSTAT) & PLLSTAT_PLOCK) == 0) {
  }
  reg(PLLCON) = PLLCON_PLLE | PLLCON_PLLC;
  pll_feed();
}

extern "C" void stop_pll(void) {
  reg(PLLCON) = 0;
  pll_feed();
}

extern "C" int WriteFlash(uint32_t flash_addr, uint32_t data, uint32_t size, int cpu_type) {
  Sector sector;
  if (!sector_of(flash_addr, cpu_type, sector)) return -1;
  const uint32_t saved = disableIRQ();
  delay();
  const uint32_t erased = sector_erased;
  reg(PLLCON) = 0;
  pll_feed();

  iap_in iap;
  const bool erase = sector.number != erased || !still_blank(flash_addr, size, sector);
  bool failed = false;
  if (erase) {
    iap.cmd = kPrepare;
    iap.par[0] = iap.par[1] = sector.number;
    if (run(iap) != 0) {
      results[3] = kFailedFirstPrepare;
      failed = true;
    } else {
      iap.cmd = kErase;
      iap.par[2] = kOscillatorKhz;
      if (run(iap) != 0) {
        results[3] = kFailedErase;
        failed = true;
      }
    }
  }
  if (!failed) {
    sector_erased = static_cast<uint8_t>(sector.number);
    iap.cmd = kPrepare;
    iap.par[0] = iap.par[1] = sector.number;
    if (run(iap) != 0) {
      results[3] = kFailedSecondPrepare;
    } else {
      iap.cmd = kCopy;
      iap.par[0] = flash_addr;
      iap.par[1] = data;
      iap.par[2] = size;
      iap.par[3] = kOscillatorKhz;
      run(iap);
    }
  }
  start_pll();
  delay();
  restoreIRQ(saved);
  return static_cast<int>(results[0]);
}
