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
constexpr uint32_t kRamBase = 0x40000000;

// The copy command's refusals, in the order the boot ROM checks them.
constexpr uint32_t kSrcAddrError = 2, kDstAddrError = 3, kSrcAddrNotMapped = 4,
                   kDstAddrNotMapped = 5, kCountError = 6, kSectorNotPrepared = 9;
constexpr uint32_t kCopyAlign = 256;  // destination alignment and programming unit

struct Sector {
  uint32_t number, start, size;
};

// What a chip type's boot ROM lets a copy reach: its user flash (below the
// boot block) and its RAM.
struct Chip {
  uint32_t flash_size, ram_size;
};

// The sector holding `addr` and the chip's memory, by chip type; false for
// an unknown type.
bool chip_of(uint32_t addr, int cpu_type, Sector& s, Chip& chip) {
  switch (cpu_type) {
    case 2103:
      s = {addr >> 12, addr & ~0xFFFu, 0x1000};
      chip = {0x8000, 0x2000};
      return true;
    case 2106:
      s = {addr >> 13, addr & ~0x1FFFu, 0x2000};
      chip = {0x1E000, 0x10000};
      return true;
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
      chip = {0x7D000, 0x8000};
      return true;
  }
  return false;
}

bool within(uint32_t addr, uint32_t n, uint32_t base, uint32_t size) {
  return addr >= base && addr - base < size && n <= size - (addr - base);
}

bool valid_count(uint32_t n) {
  return n == 256 || n == 512 || n == 1024 || n == 4096;
}

// The status the boot ROM's copy would answer with only `s` prepared; 0 when
// it would program the block.
uint32_t copy_refusal(uint32_t dst, uint32_t src, uint32_t size, const Chip& chip,
                      const Sector& s) {
  if (src % 4 != 0) return kSrcAddrError;
  if (dst % kCopyAlign != 0) return kDstAddrError;
  if (!within(src, size, kRamBase, chip.ram_size)) return kSrcAddrNotMapped;
  if (!within(dst, size, 0, chip.flash_size)) return kDstAddrNotMapped;
  if (!valid_count(size)) return kCountError;
  if (!within(dst, size, s.start, s.size)) return kSectorNotPrepared;
  return 0;
}

// 256-byte blocks of sector `sector_erased` copied into since its erase, one
// bit each (a 32 KB sector has 128). Each flash line takes one programming
// between erases, whatever it is programmed with, so a block of 0xFF bytes
// counts although it still reads blank.
uint32_t programmed[4];

template <typename Visit>
void each_block(uint32_t dst, uint32_t size, const Sector& s, Visit visit) {
  for (uint32_t b = (dst - s.start) / kCopyAlign; b < (dst - s.start + size) / kCopyAlign; ++b)
    visit(programmed[b / 32], 1u << (b % 32));
}

bool programmed_since_erase(uint32_t dst, uint32_t size, const Sector& s) {
  bool any = false;
  each_block(dst, size, s, [&any](uint32_t& word, uint32_t bit) { any |= (word & bit) != 0; });
  return any;
}

void mark_programmed(uint32_t dst, uint32_t size, const Sector& s) {
  each_block(dst, size, s, [](uint32_t& word, uint32_t bit) { word |= bit; });
}

void forget_programmed() {
  for (uint32_t& word : programmed) word = 0;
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

// Whether the block reads erased. Flash this CPU cannot read counts as not
// blank. Beside the record of this code's own copies, this sees flash that
// something else programmed.
bool still_blank(uint32_t addr, uint32_t size) {
  const uint32_t end = addr + size;
  if (end > kFlashSize || end < addr) return false;
  for (uint32_t a = addr; a < end; ++a)
    if (*reinterpret_cast<const volatile uint8_t*>(a) != 0xFF) return false;
  return true;
}

// Whether the block can be programmed as the sector stands: the sector is
// the one last erased and no line of the block was programmed since. The
// record is consulted last: flash the CPU can read passed the copy checks,
// so the block lies in its sector.
bool programmable_unerased(uint32_t dst, uint32_t size, const Sector& s, uint32_t erased) {
  return s.number == erased && still_blank(dst, size) && !programmed_since_erase(dst, size, s);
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
  Chip chip;
  if (!chip_of(flash_addr, cpu_type, sector, chip)) return -1;
  // A copy the boot ROM would refuse is refused before any prepare or erase,
  // so the sector keeps what it holds. A destination beyond the chip's flash
  // goes on to the boot ROM's prepare, which refuses its sector.
  if (flash_addr < chip.flash_size) {
    const uint32_t refusal = copy_refusal(flash_addr, data, size, chip, sector);
    if (refusal != 0) {
      results[0] = refusal;
      return static_cast<int>(refusal);
    }
  }
  const uint32_t saved = disableIRQ();
  delay();
  const uint32_t erased = sector_erased;
  reg(PLLCON) = 0;
  pll_feed();

  iap_in iap;
  bool failed = false;
  if (!programmable_unerased(flash_addr, size, sector, erased)) {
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
      } else {
        forget_programmed();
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
      if (run(iap) == 0) mark_programmed(flash_addr, size, sector);
    }
  }
  start_pll();
  delay();
  restoreIRQ(saved);
  return static_cast<int>(results[0]);
}
