// The LPC2103's peripherals, assembled, as the core sees them.
//
// The chip owns every peripheral model and tells the core where each is
// mapped. The core needs only the narrow interfaces below: interrupt lines,
// the power-control and memory-map state of the system control block, and
// UART0's byte-level console side.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/nets.hpp"
#include "core/clock_tree.hpp"
#include "core/interrupts.hpp"
#include "core/log.hpp"
#include "core/peripheral.hpp"
#include "core/time.hpp"

namespace sim {

struct ChipContext {
  Scheduler& sched;
  ClockTree& clocks;
  Nets& nets;
  Log& log;
};

// What the core needs of the system control block.
class PowerControl {
 public:
  virtual ~PowerControl() = default;
  virtual unsigned memmap() const = 0;      // MEMMAP bits 1:0
  virtual bool idle_requested() const = 0;  // PCON IDL or PD set: stop the core
  virtual void wake() = 0;                  // an interrupt woke the core
};

// UART0's console side: whole bytes, as a terminal program exchanges them.
class ConsolePort {
 public:
  virtual ~ConsolePort() = default;
  // Called at the end of each transmitted byte's stop bit.
  virtual void set_tx_listener(std::function<void(std::uint8_t)> listener) = 0;
  // A byte whose stop bit ends now arrives on RXD0.
  virtual void receive(std::uint8_t byte) = 0;
  // Ten bit times at the divisor programmed now.
  virtual Picos char_time() const = 0;
};

// The memory accelerator's settings, for the core's cost model.
struct MamSettings {
  unsigned mode;          // MAMCR bits 1:0: 0 off, 1 partially, 2 fully enabled
  unsigned fetch_cycles;  // MAMTIM bits 2:0: CCLKs per flash access, 1..7 (reset 7)
};

class Chip {
 public:
  struct Mapping {
    std::uint32_t base;
    std::uint32_t size;
    Peripheral* device;
    bool apb;  // behind the AHB-to-APB bridge: costs extra cycles per access
  };

  explicit Chip(ChipContext& ctx);
  ~Chip();
  Chip(const Chip&) = delete;
  Chip& operator=(const Chip&) = delete;

  // Every decoded peripheral block (modelled or placeholder). Addresses not
  // covered here abort as on the chip.
  const std::vector<Mapping>& mappings() const;

  InterruptController& interrupts();
  PowerControl& power();
  ConsolePort& console();
  MamSettings mam() const;

  // Time from enabling the PLL (or feeding it a new configuration) to
  // PLOCK; 200 us unless set.
  void set_pll_lock_time(Picos t);

  void reset();  // hardware reset of every peripheral

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
