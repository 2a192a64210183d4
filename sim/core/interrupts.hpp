// Interrupt request lines between the peripherals, the VIC and the core.
#pragma once

namespace sim {

// Peripherals drive their VIC channel as a level (the VIC latches nothing).
class IrqSink {
 public:
  virtual ~IrqSink() = default;
  virtual void set_source(unsigned channel, bool level) = 0;
};

// The core samples these at instruction-block boundaries.
class InterruptController : public IrqSink {
 public:
  virtual bool irq_line() const = 0;  // nIRQ asserted to the core
  virtual bool fiq_line() const = 0;  // nFIQ asserted to the core
};

// VIC channel numbers of the LPC2103.
namespace vic_channel {
constexpr unsigned kWdt = 0, kSoftware = 1, kDbgCommRx = 2, kDbgCommTx = 3, kTimer0 = 4,
                   kTimer1 = 5, kUart0 = 6, kUart1 = 7, kI2c0 = 9, kSpi0 = 10, kSsp = 11,
                   kPllLock = 12, kRtc = 13, kEint0 = 14, kEint1 = 15, kEint2 = 16, kAdc = 18,
                   kI2c1 = 19, kTimer2 = 26, kTimer3 = 27;
}

}  // namespace sim
