// Decoded blocks, found by start address, for the fast-forwarders.
//
// A block runs from a block start (a jump target, or where the last block
// ended) to the first instruction that may write PC or change the mode, or
// 64 instructions. The executor decodes it once and keeps
// what the loop rules need. Flash, RAM and boot block each have a
// direct-mapped table (one slot per halfword), so the lookup is an index.
// Blocks in RAM are checked against the bytes they were decoded from, since
// the CPU can rewrite them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "cpu/arm_core.hpp"
#include "cpu/decode.hpp"

namespace sim {

struct BlockInfo {
  std::uint32_t addr = 0;
  std::uint32_t size = 0;
  bool thumb = false;
  bool in_ram = false;
  bool loop_candidate = false;     // poll-loop shape, see poll_skip.hpp
  bool not_interpretable = false;  // the skipper's interpreter cannot probe it
  bool ends_backward = false;      // its last instruction branches to before its start
  // No fast-forwarder singles it out by its shape or address (not RAM, no
  // loop candidate, not empty, not at 0 or the return trap), but for the
  // poll cycle's look at a block that ends backward: a line may go on into
  // it while Executor::quiet_until_ (and quiet_back_until_) say so.
  bool plain = false;
  // The core's cached ops for the block (its first, and the end of the line
  // it makes), once a line has gone on into it; the tables stay put.
  ArmCore::Span ops;
  std::uint64_t last_exit = 0;  // iteration the last search found the exit at
  // The poll skipper's last proof that a round of the block stays until the
  // next event (poll_skip.hpp): from these registers (those the block reads
  // first; [16] the flags) at this timing, a round of `period` cycles read
  // the peripherals at `read_at` along `path`, loading from `loads`. Kept
  // with the block, it goes when the code does.
  struct PollVerdict {
    bool valid = false;
    std::uint32_t live[17] = {};
    std::uint64_t timing = 0, period = 0, path = 0, loads = 0;
    std::array<std::uint64_t, 4> read_at{};
    unsigned reads = 0;
    // Whether it loaded from peripherals only and has no conditional write
    // but its branch: then what it read (address, size, value) and the
    // registers it left settle a round.
    bool device_only = false;
    std::array<std::uint32_t, 4> devices{}, values{};
    std::array<std::uint8_t, 4> sizes{};
    std::uint32_t after[17] = {};
    std::uint32_t live_in = 0;  // PollSkipper::live_in() of the block, once known
    bool live_in_known = false;
  } verdict;
  std::vector<decode::Insn> insns;
  std::vector<std::uint8_t> bytes;  // RAM blocks: the decoded bytes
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

  // Frees retired blocks; only when no run can still hold one.
  void collect() { retired_.clear(); }
  std::size_t retired() const { return retired_.size(); }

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
