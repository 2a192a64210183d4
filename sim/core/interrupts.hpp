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

// VIC channel numbers of the LPC2103.
namespace vic_channel {
constexpr unsigned kWdt = 0, kSoftware = 1, kDbgCommRx = 2, kDbgCommTx = 3, kTimer0 = 4,
                   kTimer1 = 5, kUart0 = 6, kUart1 = 7, kI2c0 = 9, kSpi0 = 10, kSsp = 11,
                   kPllLock = 12, kRtc = 13, kEint0 = 14, kEint1 = 15, kEint2 = 16, kAdc = 18,
                   kI2c1 = 19, kTimer2 = 26, kTimer3 = 27;
}

}  // namespace sim
