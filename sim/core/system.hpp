// What the CPU side needs of the chip besides the bus and the interrupt
// lines: the memory mapping, power and flash-accelerator state of the system
// control block, and the boot ROM's behaviour at reset and at its IAP entry.
// The CPU layer sees only this; the chip implements it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace sim {

// The memory accelerator's settings, for the core's cost model.
struct MamSettings {
  unsigned mode;          // MAMCR bits 1:0: 0 off, 1 partially, 2 fully enabled
  unsigned fetch_cycles;  // MAMTIM bits 2:0: CCLKs per flash access, 1..7 (reset 7)
};

// Flash and RAM as the boot ROM's code reaches them, and the core it hands
// over to.
class MemoryPort {
 public:
  virtual ~MemoryPort() = default;
  virtual const std::uint8_t* flash() const = 0;  // the whole flash, as programmed
  // A word store to RAM; false (nothing written) anywhere else.
  virtual bool write_ram32(std::uint32_t addr, std::uint32_t value) = 0;
  // A word load from RAM; nothing anywhere else.
  virtual std::optional<std::uint32_t> read_ram32(std::uint32_t addr) = 0;
  // Replaces flash bytes (the boot ROM's programming; cached code is dropped).
  virtual void write_flash(std::uint32_t addr, const std::uint8_t* bytes, std::size_t n) = 0;
  // The boot ROM's code keeps the core busy for `cycles` CCLK cycles.
  virtual void busy(std::uint64_t cycles) = 0;
  // The boot loader jumps to `addr` in ARM or Thumb state, in the mode and
  // with the masks of the reset: a halted core starts there.
  virtual void run_from(std::uint32_t addr, bool thumb) = 0;
};

// The power-control and memory-map state of the system control block.
class PowerControl {
 public:
  virtual ~PowerControl() = default;
  virtual unsigned memmap() const = 0;      // MEMMAP bits 1:0
  virtual bool idle_requested() const = 0;  // PCON IDL or PD set: stop the core
  // The core has stopped after the store that asked for it.
  virtual void core_stopped() = 0;
  // Asked while the core is stopped, with `interrupt` true while an
  // interrupt line to the core is up: true when the core runs again (PCON
  // is then cleared).
  virtual bool wake(bool interrupt) = 0;
};

// Everything the CPU side asks of the chip: power control and the memory
// map, the accelerator's settings, and the boot ROM.
class SystemHooks : public PowerControl {
 public:
  virtual MamSettings mam() const = 0;
  // Called whenever MEMMAP, MAMCR or MAMTIM may have changed.
  virtual void set_memory_listener(std::function<void()> listener) = 0;

  // The boot ROM after a hardware reset: true when it starts user code (MEMMAP
  // left as the boot loader leaves it), false when the CPU stays halted (in
  // the ISP loader, which may start it later through `mem`, which outlives
  // the call).
  virtual bool boot(MemoryPort& mem) = 0;
  // The boot ROM's IAP entry, called with r0 (command table) and r1 (result
  // table); the CPU then returns to lr.
  virtual void iap(std::uint32_t command, std::uint32_t result, MemoryPort& mem) = 0;
};

}  // namespace sim
