// The commands of the GDB remote protocol that the stub answers, on a target
// it knows only through the interface below (the command line implements it
// on the machine).
//
// Registers: the classic ARM set (r0-r15, f0-f7 and fps as zero, cpsr).
// Memory: `m` answers at most kMaxRead bytes (the protocol lets a stub return
// fewer than asked) and never past the top of the 4 GB address space; `M`
// that would run past it, or any malformed number, is refused with E01.
// Breakpoints: software and hardware ones alike. Stops are reported as
// SIGTRAP (breakpoint or step) or SIGINT (Ctrl-C).
// The memory map (qXfer:memory-map:read) is the target's regions, so GDB
// tells flash from RAM; its flash commands (vFlashErase, vFlashWrite,
// vFlashDone) erase and program the target's flash. Monitor commands
// (qRcmd): gdb_monitor.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/gdb_packets.hpp"

namespace sim {

// One region of the target's memory map, as GDB's memory-map document
// describes it.
struct MemoryRegion {
  enum class Kind { Ram, Rom, Flash };
  Kind kind;
  std::uint32_t start;
  std::uint32_t length;
  std::uint32_t block_size = 0;  // flash: its erase unit
};

class GdbTarget {
 public:
  virtual ~GdbTarget() = default;
  virtual std::uint32_t reg(unsigned n) = 0;  // 0-15, 16 = CPSR
  virtual void set_reg(unsigned n, std::uint32_t v) = 0;
  virtual bool read_memory(std::uint32_t addr, std::size_t n, std::vector<std::uint8_t>& out) = 0;
  virtual bool write_memory(std::uint32_t addr, const std::vector<std::uint8_t>& bytes) = 0;
  virtual void set_breakpoint(std::uint32_t addr, bool on) = 0;
  virtual void step() = 0;
  // What GDB may read, in ascending order.
  virtual std::vector<MemoryRegion> memory_regions() = 0;
  // Erases the flash blocks [addr, addr + n) touches; false if it is not all flash.
  virtual bool erase_flash(std::uint32_t addr, std::uint32_t n) = 0;
  // The board's reset, as its reset pin gives it; returns a line for the
  // user saying where the core stands.
  virtual std::string reset() = 0;
  // The client went away (detached or the connection ended): whatever it
  // left set (breakpoints) is cleared for the next one.
  virtual void client_left() = 0;
};

namespace gdb {

inline constexpr int kSigInt = 2, kSigTrap = 5;
// Two hex digits per byte must fit one packet.
inline constexpr std::size_t kMaxRead = (kMaxPacket - 4) / 2;

struct Reply {
  enum class Then { Stay, Continue, Detach, Kill };
  std::string data;  // what to send back
  bool send = true;  // false: nothing now (continue answers when it stops)
  Then then = Then::Stay;
  std::string output{};  // text for GDB's console, sent ahead of `data` as "O" packets
};

Reply handle(GdbTarget& target, const std::string& packet);

}  // namespace gdb
}  // namespace sim
