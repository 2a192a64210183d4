// The LPC2103's memory map as the core sees it.
//
//   0x0000_0000  32 KB flash      read/execute; a CPU store aborts (the MAM
//                                 raises a data abort); programmed only through
//                                 program_flash() (loader, harness, IAP)
//   0x3FFF_C000  fast GPIO        Chip mapping (local bus, no APB stall)
//   0x4000_0000  8 KB RAM         read/write/execute
//   0x7FFF_E000  8 KB boot block  read/execute; the boot loader is not run as
//                                 code (the system hooks do its checks); its
//                                 vectors spin, 0x7FFF_FFF0 is the IAP entry
//                                 (Thumb, called at 0x7FFF_FFF1)
//   0xE000_0000  APB peripherals  the Chip's mappings (16 KB slots)
//   0xFFFF_F000  VIC              Chip mapping
//   anything else                 undecoded: data access -> data abort,
//                                 fetch -> prefetch abort (also any fetch from
//                                 peripheral space)
//
// MEMMAP decides what the CPU sees at 0x00-0x3F (the vectors): 01 user flash;
// 00 the boot block's first 64 bytes; 10 RAM 0x4000_0000-0x4000_003F. Limits:
// in modes 00 and 10 the window is a copy refreshed when its source changes
// (the core mirrors CPU stores to RAM 0x4000_0000-3F), and a CPU store into
// the window itself aborts as a flash store would; mode 11 (reserved) acts as
// 01.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

enum class Region { Flash, Ram, Boot, Device, Undecoded };

class MemoryMap {
 public:
  static constexpr std::uint32_t kFlashBase = 0x00000000, kFlashSize = 0x8000;
  static constexpr std::uint32_t kRamBase = 0x40000000, kRamSize = 0x2000;
  static constexpr std::uint32_t kBootBase = 0x7FFFE000, kBootSize = 0x2000;
  static constexpr std::uint32_t kWindowSize = 0x40;        // remapped vectors
  static constexpr std::uint32_t kIapEntry = 0x7FFFFFF0;    // Thumb code, called at | 1
  static constexpr std::uint32_t kReturnTrap = 0x7FFFFF00;  // harness call() returns here

  // Called with [lo, hi) whenever code memory changed outside the CPU's
  // own stores (programming, remapping), so cached decode can be dropped.
  using CodeChanged = std::function<void(std::uint32_t lo, std::uint32_t hi)>;

  explicit MemoryMap(CodeChanged on_change);
  MemoryMap(const MemoryMap&) = delete;
  MemoryMap& operator=(const MemoryMap&) = delete;

  Region region(std::uint32_t addr) const;
  void add_device_range(std::uint32_t base, std::uint32_t size) {
    devices_.push_back({base, size});
  }

  // Host view of flash, RAM or boot block bytes as the CPU sees them (with the
  // remap window), or nullptr.
  const std::uint8_t* host(std::uint32_t addr) const;
  std::uint8_t* ram() { return ram_.data(); }
  const std::uint8_t* flash() const { return flash_.data(); }

  // Writes flash as a programmer does (no erase semantics: bytes replace).
  void program_flash(std::uint32_t addr, const std::uint8_t* bytes, std::size_t n);
  void erase_flash();  // every byte 0xFF

  unsigned memmap() const { return memmap_; }
  void set_memmap(unsigned mode);

  // The CPU stored to RAM at [addr, addr+size): keeps the RAM window current.
  void ram_written(std::uint32_t addr, unsigned size, std::uint64_t value);

 private:
  struct Range {
    std::uint32_t base, size;
  };
  void refresh_window();

  CodeChanged on_change_;
  std::array<std::uint8_t, kFlashSize> flash_{};
  std::array<std::uint8_t, 0x400> page0_{};  // what the CPU sees at 0..0x3FF
  std::array<std::uint8_t, kRamSize> ram_{};
  std::array<std::uint8_t, kBootSize> boot_{};
  std::vector<Range> devices_;
  unsigned memmap_ = 1;
};

}  // namespace sim
