// Decoded translated blocks, found by start address.
//
// Unicorn reports a block as (start, size) each time it runs; the core decodes
// it once, costs it (cost_model.hpp) and keeps what the register-access
// timing and the poll-loop rule need. Flash, RAM and boot block each have a
// direct-mapped table (one slot per halfword), so the lookup on the hot path
// is an index. Blocks in RAM are checked against the bytes they were decoded
// from, since the CPU can rewrite them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "cpu/decode.hpp"

namespace sim {

struct BlockInfo {
  std::uint32_t addr = 0;
  std::uint32_t size = 0;
  std::uint32_t quick_size = 0;  // size, or 0 where entries need the full path (check, entry sites)
  bool thumb = false;
  bool check = false;  // take the slow path on every entry
  bool in_ram = false;
  bool loop_candidate = false;     // poll-loop shape, see poll_skip.hpp
  bool not_interpretable = false;  // the skipper's interpreter cannot probe it
  std::uint64_t last_exit = 0;     // iteration the last search found the exit at
  int trap = -1;                   // index of an instruction to take as undefined
  bool trap_hooked = false;
  std::uint32_t cycles = 0;
  std::uint32_t entry_wait = 0;   // given back when entered sequentially
  std::uint64_t fall_addr = 1;    // where the next block follows on sequentially (1: never)
  std::uint32_t fall_refund = 0;  // given back then: its last instruction's condition failed
  // Costs settled from the registers at the block's start or end, where
  // nothing in the block between there and the instruction changes what
  // its cost depends on (its flags, its multiplier operand).
  struct Site {
    std::uint16_t index;
    std::uint8_t cond;
    bool multiply;
    std::uint8_t rs;
    bool unsigned_only;
    bool at_entry;
    std::uint32_t refund;  // if the condition failed
  };
  std::vector<Site> sites;
  bool entry_sites = false;  // some are settled on entry
  bool exit_sites = false;   // some when the block is over
  std::vector<decode::Insn> insns;
  std::vector<std::uint32_t> before;  // cycles before each instruction
  std::vector<std::uint8_t> bytes;    // RAM blocks: the decoded bytes
  // Liveness over the whole block: read before written, and written.
  std::uint32_t live_in = 0;
  std::uint32_t written = 0;

  std::uint32_t insn_size() const { return thumb ? 2 : 4; }
  std::uint32_t insn_addr(std::size_t i) const {
    return addr + static_cast<std::uint32_t>(i) * insn_size();
  }
  // Index of the instruction at `a`, or -1.
  int index_of(std::uint32_t a) const {
    if (a < addr || a >= addr + size) return -1;
    return static_cast<int>((a - addr) / insn_size());
  }
};

class BlockCache {
 public:
  static constexpr std::uint32_t kFlashSize = 0x8000, kRamBase = 0x40000000, kRamSize = 0x2000,
                                 kBootBase = 0x7FFFE000, kBootSize = 0x2000;

  BlockInfo* find(std::uint64_t a) const {
    const auto x = static_cast<std::uint32_t>(a);
    if (x < kFlashSize) return flash_[x >> 1];
    if (x - kRamBase < kRamSize) return ram_[(x - kRamBase) >> 1];
    if (x - kBootBase < kBootSize) return boot_[(x - kBootBase) >> 1];
    return nullptr;
  }

  // Takes ownership; replaces what was there (kept alive until collect()).
  BlockInfo* put(std::unique_ptr<BlockInfo> b) {
    BlockInfo** s = slot(b->addr);
    if (!s) {
      retired_.push_back(std::move(b));
      return retired_.back().get();
    }
    if (*s) retire(*s);
    *s = b.get();
    live_.push_back(std::move(b));
    return *s;
  }

  // Drops every block that overlaps [lo, hi).
  void invalidate(std::uint32_t lo, std::uint32_t hi) {
    for (auto& p : live_) {
      if (!p || p->addr >= hi || p->addr + p->size <= lo) continue;
      BlockInfo** s = slot(p->addr);
      if (s && *s == p.get()) *s = nullptr;
      retired_.push_back(std::move(p));
    }
    compact();
  }
  void clear() { invalidate(0, 0xFFFFFFFF); }

  // Frees retired blocks; only when no hook can still hold one.
  void collect() { retired_.clear(); }

 private:
  BlockInfo** slot(std::uint32_t x) {
    if (x < kFlashSize) return &flash_[x >> 1];
    if (x - kRamBase < kRamSize) return &ram_[(x - kRamBase) >> 1];
    if (x - kBootBase < kBootSize) return &boot_[(x - kBootBase) >> 1];
    return nullptr;
  }
  void retire(BlockInfo* b) {
    for (auto& p : live_)
      if (p.get() == b) {
        retired_.push_back(std::move(p));
        break;
      }
    compact();
  }
  void compact() {
    std::erase_if(live_, [](const std::unique_ptr<BlockInfo>& p) { return !p; });
  }

  std::array<BlockInfo*, kFlashSize / 2> flash_{};
  std::array<BlockInfo*, kRamSize / 2> ram_{};
  std::array<BlockInfo*, kBootSize / 2> boot_{};
  std::vector<std::unique_ptr<BlockInfo>> live_;
  std::vector<std::unique_ptr<BlockInfo>> retired_;
};

}  // namespace sim
