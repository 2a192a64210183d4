// Interrupt request lines between the peripherals, the VIC and the core.
#pragma once

#include <cstdint>
#include <functional>

namespace sim {

// Peripherals drive their VIC channel as a level (the VIC latches nothing).
class IrqSink {
 public:
  virtual ~IrqSink() = default;
  virtual void set_source(unsigned channel, bool level) = 0;
};

// The core's nIRQ and nFIQ inputs. The interrupt controller pushes their
// levels whenever they change, so nobody has to tell the core to look.
class CoreInterruptInputs {
 public:
  virtual ~CoreInterruptInputs() = default;
  virtual void set_interrupt_lines(bool irq, bool fiq) = 0;
};

class InterruptController : public IrqSink {
 public:
  virtual bool irq_line() const = 0;  // nIRQ asserted to the core
  virtual bool fiq_line() const = 0;  // nFIQ asserted to the core
  // Pushes the lines to `core` from now on (at once, then on every change);
  // nullptr disconnects.
  virtual void connect(CoreInterruptInputs* core) = 0;
  // Called when an IRQ is handed the default vector (it has no enabled
  // vector slot), with the channels that asked and the address given out.
  using DefaultVectorListener = std::function<void(std::uint32_t channels, std::uint32_t address)>;
  virtual void set_default_vector_listener(DefaultVectorListener fn) = 0;
};

}  // namespace sim
