// The boot ROM's in-application programming commands (IAP), as the chip's
// rules give them, without running its code: the flash the program writes
// is the flash the CPU then reads.
//
// Commands (the command table: code, then up to four parameters; the result
// table: the status, then up to two result words):
//   50 prepare sectors start..end          0, INVALID_SECTOR (7; also end < start)
//   51 copy RAM to flash dst, src, count, CCLK kHz
//        SRC_ADDR_ERROR (2, src not word-aligned), DST_ADDR_ERROR (3, dst not
//        256-byte aligned), SRC_ADDR_NOT_MAPPED (4, not all RAM),
//        DST_ADDR_NOT_MAPPED (5, not all flash), COUNT_ERROR (6, count not
//        256/512/1024/4096), SECTOR_NOT_PREPARED (9), checked in this order
//   52 erase sectors start..end, CCLK kHz  7, 9
//   53 blank check start..end              7, SECTOR_NOT_BLANK (8: result 1 the
//        address of the first word that is not 0xFFFFFFFF, result 2 its value)
//   54 part ID                             result 1: the part ID
//   55 boot code version                   result 1: major in byte 1, minor in byte 0
//   56 compare dst, src, count             ADDR_ERROR (13, not word-aligned),
//        COUNT_ERROR (6, not a multiple of 4), ADDR_NOT_MAPPED (14, not all
//        flash or RAM), COMPARE_ERROR (10: result 1 the offset of the first
//        differing byte)
//   anything else                          INVALID_COMMAND (1)
// A successful copy or erase protects every sector again: each needs its own
// prepare. Programming only clears bits (the new byte is old AND new);
// programming a 16-byte flash line twice between erases is reported, as the
// chip's hidden ECC byte per line cannot be rewritten. Erase sets 0xFF. The
// ROM keeps the core busy for its erase time (100 ms per erase command) and
// programming time (1 ms per 256 bytes), timed by the clock the command
// names: at a CCLK other than that the time scales, and a named clock below
// the real one is reported (the programming pulses come out too short on
// the chip). Other commands take no time. The ROM uses the top 32 bytes of
// RAM for itself: it leaves its own words there after every command, and a
// command or result table there is reported. Not modelled: BUSY, code read
// protection, the boot block's sectors (never in the sector range here).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/clock_tree.hpp"
#include "core/log.hpp"
#include "core/system.hpp"
#include "core/time.hpp"

namespace sim {

class Iap {
 public:
  struct Config {
    std::uint32_t flash_size;
    std::uint32_t sector_size;
    std::uint32_t ram_base, ram_size;
    std::uint32_t part_id;
    std::uint32_t boot_version;
    Picos erase_time;        // per erase command
    Picos program_time_256;  // per 256 bytes copied
  };
  static const Config kLpc2103;

  enum Status : std::uint32_t {
    kSuccess = 0,
    kInvalidCommand = 1,
    kSrcAddrError = 2,
    kDstAddrError = 3,
    kSrcAddrNotMapped = 4,
    kDstAddrNotMapped = 5,
    kCountError = 6,
    kInvalidSector = 7,
    kSectorNotBlank = 8,
    kSectorNotPrepared = 9,
    kCompareError = 10,
    kParamError = 12,  // this and 15..18: the ISP command handler's (isp.hpp)
    kAddrError = 13,
    kAddrNotMapped = 14,
    kCmdLocked = 15,
    kInvalidCode = 16,
    kInvalidBaudRate = 17,
    kInvalidStopBit = 18,
  };

  struct Outcome {
    std::uint32_t words[3];
    unsigned count;  // result words written, the status included
  };

  Iap(const Config& config, ClockTree& clocks, Log& log);

  void run(std::uint32_t command, std::uint32_t result, MemoryPort& mem);
  // One command from its table (code, then up to four parameters), as ISP
  // runs them: no tables in RAM, the ROM's workspace left alone, and the
  // loaded program's sectors free to replace.
  Outcome execute(const std::uint32_t (&cmd)[5], MemoryPort& mem);
  void reset();  // every sector protected, the line record cleared

  // Told after a command changed flash (a board that keeps its flash saves it).
  void on_flash_written(std::function<void()> fn) { flash_written_ = std::move(fn); }
  // Sectors that hold the loaded program (bit n: sector n): erasing or
  // programming one is carried out as on the chip and reported, since the
  // program then overwrites its own code.
  void set_image_sectors(std::uint32_t mask) { image_sectors_ = mask; }

 private:
  Outcome prepare(std::uint32_t start, std::uint32_t end);
  Outcome erase(std::uint32_t start, std::uint32_t end, std::uint32_t khz, MemoryPort& mem);
  Outcome copy(std::uint32_t dst, std::uint32_t src, std::uint32_t count, std::uint32_t khz,
               MemoryPort& mem);
  Outcome blank_check(std::uint32_t start, std::uint32_t end, MemoryPort& mem) const;
  Outcome compare(std::uint32_t dst, std::uint32_t src, std::uint32_t count, MemoryPort& mem);
  bool sector_range_ok(std::uint32_t start, std::uint32_t end) const;
  bool in_flash(std::uint32_t addr, std::uint32_t n) const;
  bool in_ram(std::uint32_t addr, std::uint32_t n) const;
  std::uint8_t byte_at(std::uint32_t addr, MemoryPort& mem) const;
  void charge(Picos nominal, std::uint32_t khz, MemoryPort& mem, const char* what);
  void leave_workspace(const std::uint32_t (&cmd)[5], MemoryPort& mem);

  Config config_;
  ClockTree& clocks_;
  Log& log_;
  std::vector<bool> prepared_;
  std::vector<bool> line_programmed_;  // per 16-byte line since its erase
  std::function<void()> flash_written_;
  std::uint32_t image_sectors_ = 0;
  void report_image_sectors(const char* what, std::uint32_t first, std::uint32_t last) const;
  bool from_program_ = false;  // run(): the program's own IAP call
};

}  // namespace sim
