// What the bus needs of a memory-mapped peripheral model, and where the bus
// finds it.
//
// One model per file under chip/, in the same shape: a header comment that
// says what is and is not modelled, the register table, one read and one
// write handler switching on the offset, one update_irq() that recomputes
// interrupt outputs from state, and reset().
#pragma once

#include <cstdint>
#include <string_view>

namespace sim {

class Peripheral {
 public:
  // How a read of a register behaves between two scheduled events. The core
  // uses this to fast-forward busy-wait loops without changing anything the
  // firmware can observe.
  enum class ReadKind {
    Stable,       // value changes only through writes or scheduled events
    TimeVarying,  // value follows the clock (a timer counter), no side effect:
                  // a pure function of now(), since the poll-loop look-ahead
                  // reads it at times between now() and the next event, in
                  // any order
    SideEffect,   // the read itself changes state (RBR pops the FIFO, ...)
  };

  virtual ~Peripheral() = default;
  virtual std::string_view name() const = 0;

  // `offset` is relative to the block's base; `size` is 1, 2 or 4. The bus
  // has already run every event due by the access's time.
  virtual std::uint32_t read(std::uint32_t offset, unsigned size) = 0;
  virtual void write(std::uint32_t offset, std::uint32_t value, unsigned size) = 0;

  // Hardware reset (power-on or the reset pin); not the firmware's jump to 0.
  virtual void reset() = 0;

  virtual ReadKind read_kind(std::uint32_t /*offset*/) const { return ReadKind::SideEffect; }
};

// A peripheral as the bus decodes it.
struct BusMapping {
  std::uint32_t base;
  std::uint32_t size;
  Peripheral* device;
  bool apb;  // behind the AHB-to-APB bridge: costs extra cycles per access
};

}  // namespace sim
