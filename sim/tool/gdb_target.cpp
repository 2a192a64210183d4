/*
 * Carries a debugger's requests over to the machine and turns its answers into what the GDB side
 * expects. Memory requests that run past the address space or raise out_of_range come back as
 * false, so a bad address does not end the run. Breakpoints are also noted in a set, which
 * client_left() uses to take them out again.
 */
#include "tool/gdb_target.hpp"

#include <algorithm>
#include <stdexcept>

#include "cpu/memory_map.hpp"

namespace sim {

namespace {

constexpr std::uint32_t kVectorsEnd = 0x20;
constexpr std::uint64_t kAddressSpace = 1ull << 32;
constexpr std::uint32_t kFlashBlock = 0x1000;  // the chip's flash sectors are all 4 KB

}  // namespace

std::uint32_t MachineTarget::reg(unsigned n) {
  return n < 16 ? m_.reg(n) : m_.cpsr();
}

void MachineTarget::set_reg(unsigned n, std::uint32_t v) {
  if (n < 16) {
    m_.set_reg(n, v);
  } else {
    m_.set_cpsr(v);
  }
}

bool MachineTarget::read_memory(std::uint32_t addr, std::size_t n, std::vector<std::uint8_t>& out) {
  // The sum is taken in 64 bits: 4 bytes at 0xFFFFFFFC end exactly at 2^32 and pass, while a
  // 32-bit sum would wrap to 0.
  if (addr + std::uint64_t{n} > kAddressSpace) return false;
  const Log::Mute quiet(m_.log());
  try {
    out = m_.read_block(addr, n);
    return true;
  } catch (const std::out_of_range&) {
    return false;
  }
}

bool MachineTarget::write_memory(std::uint32_t addr, const std::vector<std::uint8_t>& bytes) {
  if (addr + std::uint64_t{bytes.size()} > kAddressSpace) return false;
  const Log::Mute quiet(m_.log());
  try {
    m_.write_block(addr, bytes);
  } catch (const std::out_of_range&) {
    return false;
  }
  // A range that touches the vectors must start below 0x20, so its start alone decides; an empty
  // write changes nothing.
  if (addr < kVectorsEnd && !bytes.empty()) m_.fill_in_vector_checksum();
  return true;
}

void MachineTarget::set_breakpoint(std::uint32_t addr, bool on) {
  m_.set_breakpoint(addr, on);
  if (on)
    breakpoints_.insert(addr);
  else
    breakpoints_.erase(addr);
}

void MachineTarget::client_left() {
  for (std::uint32_t addr : breakpoints_) m_.set_breakpoint(addr, false);
  breakpoints_.clear();
}

std::vector<MemoryRegion> MachineTarget::memory_regions() {
  using Kind = MemoryRegion::Kind;
  std::vector<MemoryRegion> regions{
      {Kind::Flash, MemoryMap::kFlashBase, MemoryMap::kFlashSize, kFlashBlock},
      {Kind::Ram, MemoryMap::kRamBase, MemoryMap::kRamSize},
      {Kind::Rom, MemoryMap::kBootBase, MemoryMap::kBootSize},
  };
  for (const BusMapping& b : m_.chip().mappings()) {
    // Only the region added last can grow, so adjoining mappings merge when they come one right
    // after the other in ascending order; sorting happens afterwards.
    MemoryRegion& last = regions.back();
    if (last.kind == Kind::Ram && last.start + std::uint64_t{last.length} == b.base)
      last.length += b.size;
    else
      regions.push_back({Kind::Ram, b.base, b.size});
  }
  std::sort(regions.begin(), regions.end(),
            [](const MemoryRegion& a, const MemoryRegion& b) { return a.start < b.start; });
  return regions;
}

bool MachineTarget::erase_flash(std::uint32_t addr, std::uint32_t n) {
  if (addr >= MemoryMap::kFlashSize || n > MemoryMap::kFlashSize - addr) return false;
  if (n == 0) return true;
  const std::uint32_t first = addr / kFlashBlock * kFlashBlock;
  // Both ends widen to whole blocks: 0x1000 bytes at 0x1800 erase 0x1000 up to 0x3000.
  const std::uint32_t end = (addr + n + kFlashBlock - 1) / kFlashBlock * kFlashBlock;
  m_.write_block(first, std::vector<std::uint8_t>(end - first, 0xFF));
  return true;
}

std::string MachineTarget::reset() {
  m_.reset();
  if (m_.in_isp())
    return "board reset: the boot loader serves ISP on UART0 (P0.14 held low, or no valid image)";
  return "board reset: the core is halted at the reset vector";
}

}  // namespace sim
