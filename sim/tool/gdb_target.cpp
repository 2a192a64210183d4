#include "tool/gdb_target.hpp"

#include <stdexcept>

namespace sim {

namespace {

constexpr std::uint32_t kVectorsEnd = 0x20, kChecksumWord = 0x14;
constexpr std::uint64_t kAddressSpace = 1ull << 32;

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
  if (addr < kVectorsEnd && !bytes.empty()) fill_in_vector_checksum();
  return true;
}

void MachineTarget::fill_in_vector_checksum() {
  const std::vector<std::uint8_t> v = m_.read_block(0, kVectorsEnd);
  const std::uint32_t sum = vector_checksum(v.data());
  std::vector<std::uint8_t> word(4);
  for (unsigned i = 0; i < 4; ++i) word[i] = static_cast<std::uint8_t>(sum >> (8 * i));
  m_.write_block(kChecksumWord, word);
}

}  // namespace sim
