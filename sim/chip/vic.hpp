// Vectored interrupt controller (on the AHB).
//
// Modelled: 32 level-sensitive request inputs (the VIC latches nothing; a
// source must drop its request), SoftInt forcing requests, IntEnable and
// IntEnClr, IntSelect routing a channel to FIQ, the raw/IRQ/FIQ status
// registers, 16 vector slots and the default vector, and the hardware
// priority stack:
//   - slot 0 is the highest priority, slot 15 the lowest, then the
//     non-vectored level (enabled IRQs in no enabled slot). A source named
//     in two enabled slots takes the lower-numbered one; a slot that is
//     disabled makes its source non-vectored, not disabled.
//   - Reading VICVectAddr while an IRQ that may interrupt the current level
//     is active returns that slot's VectAddrN (DefVectAddr for a
//     non-vectored one), pushes the current level and makes that slot the
//     current one. While a level is current, nIRQ is asserted only for
//     active IRQs of strictly higher priority; at the non-vectored level any
//     vectored IRQ may nest, another non-vectored one may not.
//   - A read with nothing that may nest returns DefVectAddr and changes
//     nothing (also while a slot is being served).
//   - Writing VICVectAddr (any value) pops back to the previous level; with
//     nothing being served it changes nothing.
// FIQ is neither prioritised nor vectored: nFIQ is asserted while any
// FIQ-class channel is active. Both lines are pushed to the connected core
// whenever they change.
// Not modelled: Protection (user-mode accesses are not told apart here);
// setting it is reported once.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "core/interrupts.hpp"
#include "core/log.hpp"
#include "core/peripheral.hpp"

namespace sim {

class Vic : public Peripheral, public InterruptController {
 public:
  static constexpr unsigned kSlots = 16;
  enum Reg : std::uint32_t {
    VICIRQStatus = 0x000,
    VICFIQStatus = 0x004,
    VICRawIntr = 0x008,
    VICIntSelect = 0x00C,
    VICIntEnable = 0x010,
    VICIntEnClr = 0x014,
    VICSoftInt = 0x018,
    VICSoftIntClear = 0x01C,
    VICProtection = 0x020,
    VICVectAddr = 0x030,
    VICDefVectAddr = 0x034,
    VICVectAddr0 = 0x100,  // .. VICVectAddr15 at 0x13C
    VICVectCntl0 = 0x200,  // .. VICVectCntl15 at 0x23C
  };
  static constexpr std::uint32_t kCntlEnable = 1u << 5, kCntlSource = 0x1F;

  explicit Vic(Log& log);

  std::string_view name() const override { return "VIC"; }
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
  void reset() override;
  ReadKind read_kind(std::uint32_t offset) const override {
    return offset == VICVectAddr ? ReadKind::SideEffect : ReadKind::Stable;
  }

  void set_source(unsigned channel, bool level) override;
  bool irq_line() const override;
  bool fiq_line() const override;
  void connect(CoreInterruptInputs* core) override;
  void set_default_vector_listener(DefaultVectorListener fn) override {
    default_vector_listener_ = std::move(fn);
  }

  // Levels of the priority stack: a slot number, or these.
  static constexpr unsigned kNonVectored = kSlots, kIdle = kSlots + 1;
  unsigned current_level() const { return level_; }

 private:
  std::uint32_t active() const { return (raw_ | soft_) & enable_; }
  std::uint32_t may_nest() const { return active() & ~select_ & nest_mask_[level_]; }
  void write_register(std::uint32_t offset, std::uint32_t value);
  std::uint32_t acknowledge();
  void rebuild_masks();
  void update_irq();  // pushes nIRQ/nFIQ to the core when they change

  Log& log_;
  std::uint32_t raw_ = 0, soft_ = 0, select_ = 0, enable_ = 0, protection_ = 0;
  std::uint32_t def_vect_addr_ = 0;
  std::array<std::uint32_t, kSlots> vect_addr_{}, vect_cntl_{};
  // nest_mask_[l]: the channels that may interrupt level l.
  std::array<std::uint32_t, kIdle + 1> nest_mask_{};
  unsigned level_ = kIdle;
  std::array<unsigned, kIdle + 1> stack_{};
  unsigned depth_ = 0;
  CoreInterruptInputs* core_ = nullptr;
  bool irq_out_ = false, fiq_out_ = false;  // as last pushed
  DefaultVectorListener default_vector_listener_;
};

}  // namespace sim
