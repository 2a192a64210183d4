// The machine as GDB sees it: registers, memory, breakpoints, one step.
//
// GDB's accesses are the user's, not the firmware's: nothing is reported as
// a guest error. A write over the vector words at 0x00-0x1F fills in the
// checksum word at 0x14 afterwards, as the image loader and a flash
// programmer do, so that an image put in place by gdb's `load` still boots.
#pragma once

#include "board/machine.hpp"
#include "io/gdb_commands.hpp"

namespace sim {

class MachineTarget : public GdbTarget {
 public:
  explicit MachineTarget(Machine& m) : m_(m) {}
  std::uint32_t reg(unsigned n) override;
  void set_reg(unsigned n, std::uint32_t v) override;
  bool read_memory(std::uint32_t addr, std::size_t n, std::vector<std::uint8_t>& out) override;
  bool write_memory(std::uint32_t addr, const std::vector<std::uint8_t>& bytes) override;
  void set_breakpoint(std::uint32_t addr, bool on) override;
  void step() override { m_.step(); }
  std::vector<MemoryRegion> memory_regions() override;
  bool erase_flash(std::uint32_t addr, std::uint32_t n) override;
  std::string reset() override;
  void client_left() override;

 private:
  Machine& m_;
  std::set<std::uint32_t> breakpoints_;
};

}  // namespace sim
