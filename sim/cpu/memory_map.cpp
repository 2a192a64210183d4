#include "cpu/memory_map.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace sim {

namespace {

void put32(std::uint8_t* p, std::uint32_t v) {
  std::memcpy(p, &v, 4);
}
void put16(std::uint8_t* p, std::uint16_t v) {
  std::memcpy(p, &v, 2);
}

constexpr std::uint32_t kArmSpin = 0xEAFFFFFE;  // b .
constexpr std::uint16_t kThumbBxLr = 0x4770;    // bx lr

}  // namespace

MemoryMap::MemoryMap(CodeChanged on_change) : on_change_(std::move(on_change)) {
  flash_.fill(0xFF);  // erased
  for (std::uint32_t a = 0; a < kWindowSize; a += 4) put32(&boot_[a], kArmSpin);
  put32(&boot_[kReturnTrap - kBootBase], kArmSpin);
  put16(&boot_[kIapEntry - kBootBase], kThumbBxLr);
  std::memcpy(page0_.data(), flash_.data(), page0_.size());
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
  if (on_change_) on_change_(addr, static_cast<std::uint32_t>(addr + n));
}

void MemoryMap::erase_flash() {
  flash_.fill(0xFF);
  refresh_window();
  if (on_change_) on_change_(0, kFlashSize);
}

void MemoryMap::set_memmap(unsigned mode) {
  mode &= 3;
  if (mode == 3) mode = 1;
  if (mode == memmap_) return;
  memmap_ = mode;
  refresh_window();
}

void MemoryMap::ram_written(std::uint32_t addr, unsigned size, std::uint64_t value) {
  if (memmap_ != 2 || addr - kRamBase >= kWindowSize) return;
  const std::uint32_t off = addr - kRamBase;
  for (unsigned i = 0; i < size && off + i < kWindowSize; ++i)
    page0_[off + i] = static_cast<std::uint8_t>(value >> (8 * i));
  if (on_change_) on_change_(0, kWindowSize);
}

void MemoryMap::refresh_window() {
  std::memcpy(page0_.data(), flash_.data(), page0_.size());
  if (memmap_ == 0) std::memcpy(page0_.data(), boot_.data(), kWindowSize);
  if (memmap_ == 2) std::memcpy(page0_.data(), ram_.data(), kWindowSize);
  if (on_change_) on_change_(0, kWindowSize);
}

}  // namespace sim
