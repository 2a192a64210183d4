#include "cpu/memory_map.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace sim {

namespace {

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

void put32(std::uint8_t* p, std::uint32_t v) {
  std::memcpy(p, &v, 4);
}
void put16(std::uint8_t* p, std::uint16_t v) {
  std::memcpy(p, &v, 2);
}

constexpr std::uint32_t kArmSpin = 0xEAFFFFFE;  // b .
constexpr std::uint16_t kThumbBxLr = 0x4770;    // bx lr

void on_ram_store(uc_engine*, uc_mem_type, std::uint64_t addr, int size, std::int64_t value,
                  void* self) {
  static_cast<MemoryMap*>(self)->ram_written(static_cast<std::uint32_t>(addr),
                                             static_cast<unsigned>(size),
                                             static_cast<std::uint64_t>(value));
}

}  // namespace

MemoryMap::MemoryMap(uc_engine* uc, CodeChanged on_change)
    : uc_(uc), on_change_(std::move(on_change)) {
  flash_.fill(0xFF);  // erased
  for (std::uint32_t a = 0; a < kWindowSize; a += 4) put32(&boot_[a], kArmSpin);
  put32(&boot_[kReturnTrap - kBootBase], kArmSpin);
  put16(&boot_[kIapEntry - kBootBase], kThumbBxLr);
  std::memcpy(page0_.data(), flash_.data(), page0_.size());
  constexpr std::uint32_t kRx = UC_PROT_READ | UC_PROT_EXEC;
  check(uc_mem_map_ptr(uc_, 0, page0_.size(), kRx, page0_.data()), "map flash page 0");
  check(uc_mem_map_ptr(uc_, page0_.size(), kFlashSize - page0_.size(), kRx,
                       flash_.data() + page0_.size()),
        "map flash");
  check(uc_mem_map_ptr(uc_, kRamBase, kRamSize, UC_PROT_ALL, ram_.data()), "map RAM");
  check(uc_mem_map_ptr(uc_, kBootBase, kBootSize, kRx, boot_.data()), "map boot block");
}

Region MemoryMap::region(std::uint32_t a) const {
  if (a < kFlashSize) return Region::Flash;
  if (a - kRamBase < kRamSize) return Region::Ram;
  if (a - kBootBase < kBootSize) return Region::Boot;
  for (const Range& r : devices_)
    if (a - r.base < r.size) return Region::Device;
  return Region::Undecoded;
}

const std::uint8_t* MemoryMap::host(std::uint32_t a) const {
  if (a < page0_.size()) return &page0_[a];
  if (a < kFlashSize) return &flash_[a];
  if (a - kRamBase < kRamSize) return &ram_[a - kRamBase];
  if (a - kBootBase < kBootSize) return &boot_[a - kBootBase];
  return nullptr;
}

void MemoryMap::program_flash(std::uint32_t addr, const std::uint8_t* bytes, std::size_t n) {
  if (addr >= kFlashSize || n > kFlashSize - addr)
    throw std::out_of_range("flash write outside the 32 KB of flash");
  std::memcpy(&flash_[addr], bytes, n);
  refresh_window();
  uc_ctl_remove_cache(uc_, addr, addr + n);
  if (on_change_) on_change_(addr, static_cast<std::uint32_t>(addr + n));
}

void MemoryMap::erase_flash() {
  flash_.fill(0xFF);
  refresh_window();
  uc_ctl_remove_cache(uc_, 0, kFlashSize);
  if (on_change_) on_change_(0, kFlashSize);
}

void MemoryMap::set_memmap(unsigned mode) {
  mode &= 3;
  if (mode == 3) mode = 1;
  if (mode == memmap_) return;
  memmap_ = mode;
  if (mode == 2 && !ram_window_hook_) {
    check(uc_hook_add(uc_, &ram_window_hook_, UC_HOOK_MEM_WRITE,
                      reinterpret_cast<void*>(&on_ram_store), this, kRamBase,
                      kRamBase + kWindowSize - 1),
          "RAM window hook");
  } else if (mode != 2 && ram_window_hook_) {
    uc_hook_del(uc_, ram_window_hook_);
    ram_window_hook_ = 0;
  }
  refresh_window();
}

void MemoryMap::ram_written(std::uint32_t addr, unsigned size, std::uint64_t value) {
  if (memmap_ != 2 || addr - kRamBase >= kWindowSize) return;
  // The hook runs before the store lands: apply it to the window copy now.
  const std::uint32_t off = addr - kRamBase;
  for (unsigned i = 0; i < size && off + i < kWindowSize; ++i)
    page0_[off + i] = static_cast<std::uint8_t>(value >> (8 * i));
  uc_ctl_remove_cache(uc_, 0, kWindowSize);
  if (on_change_) on_change_(0, kWindowSize);
}

void MemoryMap::refresh_window() {
  std::memcpy(page0_.data(), flash_.data(), page0_.size());
  if (memmap_ == 0) std::memcpy(page0_.data(), boot_.data(), kWindowSize);
  if (memmap_ == 2) std::memcpy(page0_.data(), ram_.data(), kWindowSize);
  uc_ctl_remove_cache(uc_, 0, kWindowSize);
  if (on_change_) on_change_(0, kWindowSize);
}

}  // namespace sim
