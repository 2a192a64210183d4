/*
 * Carries out flash programming commands on the memory port and answers with a status and result
 * words. A program's call enters through run, which fetches the command table, executes it, fills
 * the ROM workspace and then stores the results; ISP calls execute directly. Prepare marks
 * sectors, and copy and erase demand those marks and drop all of them on success, so each needs a
 * prepare before it. A second record, one flag per flash line, remembers what was programmed since
 * the last erase.
 */
#include "chip/iap.hpp"

#include <string>

#include "chip/model_util.hpp"

namespace sim {

namespace {

constexpr std::uint32_t kPrepare = 50, kCopy = 51, kErase = 52, kBlankCheck = 53, kPartId = 54,
                        kBootVersion = 55, kCompare = 56;
constexpr std::uint32_t kLineSize = 16;  // one hidden ECC byte per line
constexpr std::uint32_t kWorkspaceSize = 32;

bool valid_count(std::uint32_t n) {
  return n == 256 || n == 512 || n == 1024 || n == 4096;
}

}  // namespace

// These sizes give 8 sectors of 4 KiB, and RAM ends at 0x40002000, so the ROM workspace starts at
// 0x40001FE0.
const Iap::Config Iap::kLpc2103{0x8000,     0x1000,     0x40000000,           0x2000,
                                0x0004FF11, 0x0000020C, 100 * kPicosPerMilli, kPicosPerMilli};

Iap::Iap(const Config& config, ClockTree& clocks, Log& log)
    : config_(config), clocks_(clocks), log_(log) {
  reset();
}

// The image sector mask is not touched, so the loaded program stays known across a reset.
void Iap::reset() {
  prepared_.assign(config_.flash_size / config_.sector_size, false);
  line_programmed_.assign(config_.flash_size / kLineSize, false);
}

void Iap::run(std::uint32_t command, std::uint32_t result, MemoryPort& mem) {
  const std::uint32_t top = config_.ram_base + config_.ram_size - kWorkspaceSize;
  // Overlap of half-open ranges, 20 bytes for the command table and 12 for the results: a command
  // table at 0x40001FD0 ends at 0x40001FE4 and so reaches into the workspace. The command still
  // runs after the report.
  if ((command + 20 > top && command < top + kWorkspaceSize) ||
      (result + 12 > top && result < top + kWorkspaceSize))
    log_.guest_error(
        "IAP: command or result table in the top 32 bytes of RAM, which the boot "
        "ROM uses for itself");
  std::uint32_t cmd[5];
  // All five words are fetched whatever the command uses, so even a part ID request needs 20
  // readable bytes.
  for (unsigned i = 0; i < 5; ++i) {
    const auto w = mem.read_ram32(command + 4 * i);
    if (!w) {
      log_.guest_error("IAP: command table at " + hex(command) + " is not in RAM");
      return;
    }
    cmd[i] = *w;
  }
  // The flag is up only around execute, which tells the program's own calls from those of ISP.
  from_program_ = true;
  const Outcome out = execute(cmd, mem);
  from_program_ = false;
  // The workspace is filled before the results are stored, so a result table lying in it keeps its
  // results.
  leave_workspace(cmd, mem);
  for (unsigned i = 0; i < out.count; ++i) {
    if (!mem.write_ram32(result + 4 * i, out.words[i])) {
      log_.guest_error("IAP: result table at " + hex(result) + " is not in RAM");
      return;
    }
  }
}

Iap::Outcome Iap::execute(const std::uint32_t (&cmd)[5], MemoryPort& mem) {
  // ISP rewriting flash: what it leaves is no longer the loaded program.
  if (!from_program_ && (cmd[0] == kErase || cmd[0] == kCopy)) image_sectors_ = 0;
  switch (cmd[0]) {
    case kPrepare: return prepare(cmd[1], cmd[2]);
    case kCopy: return copy(cmd[1], cmd[2], cmd[3], cmd[4], mem);
    case kErase: return erase(cmd[1], cmd[2], cmd[3], mem);
    case kBlankCheck: return blank_check(cmd[1], cmd[2], mem);
    case kPartId: return {{kSuccess, config_.part_id, 0}, 2};
    case kBootVersion: return {{kSuccess, config_.boot_version, 0}, 2};
    case kCompare: return compare(cmd[1], cmd[2], cmd[3], mem);
  }
  return {{kInvalidCommand, 0, 0}, 1};
}

bool Iap::sector_range_ok(std::uint32_t start, std::uint32_t end) const {
  return start <= end && end < prepared_.size();
}

// Compares n with the room left rather than adding it to addr, so a huge n cannot wrap around. At
// 0x7F00 in 0x8000 bytes of flash, 0x100 bytes fit and 0x101 do not.
bool Iap::in_flash(std::uint32_t addr, std::uint32_t n) const {
  return addr < config_.flash_size && n <= config_.flash_size - addr;
}

bool Iap::in_ram(std::uint32_t addr, std::uint32_t n) const {
  // The first test keeps the subtraction from going below zero; the rest works as for flash.
  return addr >= config_.ram_base && addr - config_.ram_base < config_.ram_size &&
         n <= config_.ram_size - (addr - config_.ram_base);
}

std::uint8_t Iap::byte_at(std::uint32_t addr, MemoryPort& mem) const {
  if (in_flash(addr, 1)) return mem.flash()[addr];
  // RAM is read by words, so the byte is cut out in little-endian order: address bits 2 shift by
  // 16. A word that cannot be read counts as 0.
  const std::uint32_t word = mem.read_ram32(addr & ~3u).value_or(0);
  return static_cast<std::uint8_t>(word >> (8 * (addr & 3)));
}

void Iap::report_image_sectors(const char* what, std::uint32_t first, std::uint32_t last) const {
  if (!from_program_) return;  // ISP replacing the program is what it is for
  // The mask has 32 bits, and a larger shift would be undefined.
  for (std::uint32_t s = first; s <= last && s < 32; ++s)
    if (image_sectors_ & (1u << s))
      log_.guest_error(std::string("IAP: ") + what + " sector " + std::to_string(s) +
                       ", which holds the loaded program's code or data");
}

Iap::Outcome Iap::prepare(std::uint32_t start, std::uint32_t end) {
  if (!sector_range_ok(start, end)) return {{kInvalidSector, 0, 0}, 1};
  // Marks add up over several prepare commands until a copy or erase succeeds.
  for (std::uint32_t s = start; s <= end; ++s) prepared_[s] = true;
  return {{kSuccess, 0, 0}, 1};
}

Iap::Outcome Iap::erase(std::uint32_t start, std::uint32_t end, std::uint32_t khz,
                        MemoryPort& mem) {
  if (!sector_range_ok(start, end)) return {{kInvalidSector, 0, 0}, 1};
  // Every sector is checked before the first change, so a refused erase leaves flash as it was.
  for (std::uint32_t s = start; s <= end; ++s)
    if (!prepared_[s]) return {{kSectorNotPrepared, 0, 0}, 1};
  report_image_sectors("erase of", start, end);
  const std::uint32_t from = start * config_.sector_size;
  const std::vector<std::uint8_t> blank((end - start + 1) * config_.sector_size, 0xFF);
  mem.write_flash(from, blank.data(), blank.size());
  for (std::uint32_t l = from / kLineSize; l < (from + blank.size()) / kLineSize; ++l)
    line_programmed_[l] = false;
  charge(config_.erase_time, khz, mem, "erase");
  prepared_.assign(prepared_.size(), false);
  if (flash_written_) flash_written_();
  return {{kSuccess, 0, 0}, 1};
}

Iap::Outcome Iap::copy(std::uint32_t dst, std::uint32_t src, std::uint32_t count, std::uint32_t khz,
                       MemoryPort& mem) {
  if (src % 4) return {{kSrcAddrError, 0, 0}, 1};
  if (dst % 256) return {{kDstAddrError, 0, 0}, 1};
  if (!in_ram(src, count)) return {{kSrcAddrNotMapped, 0, 0}, 1};
  if (!in_flash(dst, count)) return {{kDstAddrNotMapped, 0, 0}, 1};
  // Also keeps a count of 0, which passes both range tests, away from the dst + count - 1 below.
  if (!valid_count(count)) return {{kCountError, 0, 0}, 1};
  // A copy may straddle sectors: 512 bytes at 0xF00 end at 0x10FF and need both sector 0 and
  // sector 1.
  for (std::uint32_t s = dst / config_.sector_size; s <= (dst + count - 1) / config_.sector_size;
       ++s)
    if (!prepared_[s]) return {{kSectorNotPrepared, 0, 0}, 1};
  report_image_sectors("copy into", dst / config_.sector_size,
                       (dst + count - 1) / config_.sector_size);
  std::vector<std::uint8_t> bytes(count);
  bool twice = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Old 0xF0 and new 0x3C leave 0x30.
    bytes[i] = mem.flash()[dst + i] & byte_at(src + i, mem);
    // dst is a multiple of 256, so each line starts where i is a multiple of 16. Looking only
    // there keeps a line's later bytes from counting as a second programming.
    if (i % kLineSize == 0) {
      twice |= line_programmed_[(dst + i) / kLineSize];
      line_programmed_[(dst + i) / kLineSize] = true;
    }
  }
  if (twice)
    log_.guest_error("IAP: flash at " + hex(dst) +
                     " programmed again without an erase: each 16-byte line takes one "
                     "programming between erases (its ECC byte cannot be rewritten)");
  mem.write_flash(dst, bytes.data(), bytes.size());
  charge(config_.program_time_256 * (count / 256), khz, mem, "copy");
  prepared_.assign(prepared_.size(), false);
  // Called last, when flash and both records already show the finished copy.
  if (flash_written_) flash_written_();
  return {{kSuccess, 0, 0}, 1};
}

Iap::Outcome Iap::blank_check(std::uint32_t start, std::uint32_t end, MemoryPort& mem) const {
  if (!sector_range_ok(start, end)) return {{kInvalidSector, 0, 0}, 1};
  for (std::uint32_t a = start * config_.sector_size; a < (end + 1) * config_.sector_size; a += 4) {
    const std::uint8_t* p = mem.flash() + a;
    // Little-endian word; the top byte is widened first so that its shift into bit 31 stays
    // unsigned.
    const std::uint32_t w = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    if (w != 0xFFFFFFFF) return {{kSectorNotBlank, a, w}, 3};
  }
  return {{kSuccess, 0, 0}, 1};
}

Iap::Outcome Iap::compare(std::uint32_t dst, std::uint32_t src, std::uint32_t count,
                          MemoryPort& mem) {
  if (dst % 4 || src % 4) return {{kAddrError, 0, 0}, 1};
  if (count % 4) return {{kCountError, 0, 0}, 1};
  // A range must lie wholly in flash or wholly in RAM, but the two sides may differ.
  const auto mapped = [&](std::uint32_t a) { return in_flash(a, count) || in_ram(a, count); };
  if (!mapped(dst) || !mapped(src)) return {{kAddrNotMapped, 0, 0}, 1};
  for (std::uint32_t i = 0; i < count; ++i)
    if (byte_at(dst + i, mem) != byte_at(src + i, mem)) return {{kCompareError, i, 0}, 2};
  return {{kSuccess, 0, 0}, 1};
}

// The ROM times its work by the clock the command names.
void Iap::charge(Picos nominal, std::uint32_t khz, MemoryPort& mem, const char* what) {
  const std::uint64_t cclk = clocks_.cclk_hz();
  // Widened because khz comes from the caller and times 1000 can pass 32 bits.
  const std::uint64_t named = static_cast<std::uint64_t>(khz) * 1000;
  // Allows 5 percent: with the core at 60 MHz, anything named below 57000 kHz is reported.
  if (named * 100 < cclk * 95)
    log_.guest_error(std::string("IAP: ") + what + " timed for " + std::to_string(khz) +
                     " kHz while the core runs at " + std::to_string(cclk / 1000) +
                     " kHz: the flash is programmed with pulses too short to hold");
  // Naming 30000 kHz at a 60 MHz core halves a 100 ms erase to 50 ms. The product can outgrow 64
  // bits, hence the wide type, and a stopped clock must not divide by zero.
  const Wide scaled = static_cast<Wide>(nominal) * named / (cclk == 0 ? 1 : cclk);
  mem.busy(ticks_in(static_cast<Picos>(scaled), cclk));
}

// The ROM's own words in the top of RAM: its stack and variables.
void Iap::leave_workspace(const std::uint32_t (&cmd)[5], MemoryPort& mem) {
  const std::uint32_t top = config_.ram_base + config_.ram_size - kWorkspaceSize;
  // The five command words come first, then three filler words from 0x7FFFE014 to 0x7FFFE01C.
  for (std::uint32_t i = 0; i < kWorkspaceSize / 4; ++i)
    mem.write_ram32(top + 4 * i, i < 5 ? cmd[i] : 0x7FFFE000 + 4 * i);
}

}  // namespace sim
