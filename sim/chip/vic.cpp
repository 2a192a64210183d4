/*
 * Combines request levels, software requests and the enable and select registers into nIRQ and
 * nFIQ, and ranks IRQs through a stack of priority levels. Source changes and register writes
 * update the state first and then call update_irq, which tells the core only about a difference. A
 * read of VICVectAddr enters a level through acknowledge, and a write to it returns to the one
 * before. nest_mask_, derived from the slot controls, decides which channels may interrupt the
 * current level.
 */
#include "chip/vic.hpp"

#include "chip/model_util.hpp"

namespace sim {

Vic::Vic(Log& log) : log_(log) {
  reset();
}

void Vic::reset() {
  // The request inputs are wires from the peripherals: they keep their level.
  soft_ = select_ = enable_ = protection_ = def_vect_addr_ = 0;
  vect_addr_.fill(0);
  vect_cntl_.fill(0);
  level_ = kIdle;
  depth_ = 0;
  // The masks come from vect_cntl_ and irq_line reads them, so they are rebuilt after the slots
  // are cleared and before the lines are worked out.
  rebuild_masks();
  update_irq();
}

void Vic::set_source(unsigned channel, bool level) {
  if (channel >= 32) return;
  const std::uint32_t bit = 1u << channel;
  raw_ = level ? raw_ | bit : raw_ & ~bit;
  update_irq();
}

bool Vic::irq_line() const {
  return may_nest() != 0;
}

bool Vic::fiq_line() const {
  return (active() & select_) != 0;
}

void Vic::connect(CoreInterruptInputs* core) {
  core_ = core;
  irq_out_ = irq_line();
  fiq_out_ = fiq_line();
  // Pushed even when the levels are unchanged, because a newly connected core has not been told
  // them yet.
  if (core_) core_->set_interrupt_lines(irq_out_, fiq_out_);
}

// Every change of state that can move nIRQ or nFIQ ends here.
void Vic::update_irq() {
  const bool irq = irq_line(), fiq = fiq_line();
  if (irq == irq_out_ && fiq == fiq_out_) return;
  irq_out_ = irq;
  fiq_out_ = fiq;
  if (core_) core_->set_interrupt_lines(irq, fiq);
}

std::uint32_t Vic::read(std::uint32_t offset, unsigned) {
  if (offset >= VICVectAddr0 && offset < VICVectAddr0 + 4 * kSlots && offset % 4 == 0)
    return vect_addr_[(offset - VICVectAddr0) / 4];
  if (offset >= VICVectCntl0 && offset < VICVectCntl0 + 4 * kSlots && offset % 4 == 0)
    return vect_cntl_[(offset - VICVectCntl0) / 4];
  switch (offset) {
    case VICIRQStatus: return active() & ~select_;
    case VICFIQStatus: return active() & select_;
    case VICRawIntr: return raw_ | soft_;
    case VICIntSelect: return select_;
    case VICIntEnable: return enable_;
    case VICSoftInt: return soft_;
    case VICProtection: return protection_;
    case VICVectAddr: return acknowledge();
    case VICDefVectAddr: return def_vect_addr_;
    case VICIntEnClr: log_.guest_error(write_only("VIC", "VICIntEnClr")); return 0;
    case VICSoftIntClear: log_.guest_error(write_only("VIC", "VICSoftIntClear")); return 0;
  }
  log_.guest_error(reserved_access("VIC", false, offset));
  return 0;
}

void Vic::write(std::uint32_t offset, std::uint32_t value, unsigned) {
  write_register(offset, value);
  update_irq();
}

void Vic::write_register(std::uint32_t offset, std::uint32_t value) {
  if (offset >= VICVectAddr0 && offset < VICVectAddr0 + 4 * kSlots && offset % 4 == 0) {
    vect_addr_[(offset - VICVectAddr0) / 4] = value;
    return;
  }
  if (offset >= VICVectCntl0 && offset < VICVectCntl0 + 4 * kSlots && offset % 4 == 0) {
    // Bits above 5 are dropped, so writing 0xFF reads back as 0x3F.
    vect_cntl_[(offset - VICVectCntl0) / 4] = value & (kCntlEnable | kCntlSource);
    rebuild_masks();
    return;
  }
  switch (offset) {
    case VICIntSelect: select_ = value; return;
    case VICIntEnable: enable_ |= value; return;
    case VICIntEnClr: enable_ &= ~value; return;
    case VICSoftInt: soft_ |= value; return;
    case VICSoftIntClear: soft_ &= ~value; return;
    case VICProtection:
      protection_ = value & 1;
      if (protection_)
        log_.unimplemented("VIC: Protection (user-mode access to the VIC is not refused)");
      return;
    case VICVectAddr:
      // If the served source still holds its request, the update_irq that follows in write can
      // raise nIRQ for it again at once.
      if (depth_ > 0) level_ = stack_[--depth_];
      return;
    case VICDefVectAddr: def_vect_addr_ = value; return;
    case VICIRQStatus: log_.ignored_write(read_only("VIC", "VICIRQStatus", value)); return;
    case VICFIQStatus: log_.ignored_write(read_only("VIC", "VICFIQStatus", value)); return;
    case VICRawIntr: log_.ignored_write(read_only("VIC", "VICRawIntr", value)); return;
  }
  log_.guest_error(reserved_access("VIC", true, offset));
}

std::uint32_t Vic::acknowledge() {
  const std::uint32_t pending = may_nest();
  if (pending == 0) return def_vect_addr_;
  unsigned next = kNonVectored;
  std::uint32_t address = def_vect_addr_;
  // The first enabled slot naming a pending source is its highest priority.
  for (unsigned slot = 0; slot < kSlots; ++slot) {
    const std::uint32_t c = vect_cntl_[slot];
    if ((c & kCntlEnable) && (pending >> (c & kCntlSource) & 1)) {
      next = slot;
      address = vect_addr_[slot];
      break;
    }
  }
  // Runs before the push, so the listener still sees the interrupted level in current_level.
  if (next == kNonVectored && default_vector_listener_) default_vector_listener_(pending, address);
  // Each push raises the level strictly, so the stack cannot overflow.
  if (depth_ < stack_.size()) stack_[depth_++] = level_;
  level_ = next;
  // The highest pending slot was taken, so no active IRQ is left in the new level's mask and nIRQ
  // drops until a higher-priority channel asks.
  update_irq();
  return address;
}

// Gives each slot the sources of the enabled slots before it. With only slot 0 on channel 4 and
// slot 1 on channel 6 enabled, level 0 gets 0, level 1 gets 0x10 and level 2 gets 0x50.
void Vic::rebuild_masks() {
  std::uint32_t higher = 0;
  for (unsigned slot = 0; slot < kSlots; ++slot) {
    nest_mask_[slot] = higher;
    if (vect_cntl_[slot] & kCntlEnable) higher |= 1u << (vect_cntl_[slot] & kCntlSource);
  }
  nest_mask_[kNonVectored] = higher;  // any vectored IRQ
  nest_mask_[kIdle] = 0xFFFFFFFF;
}

}  // namespace sim
