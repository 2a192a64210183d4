/*
 * Turns byte, halfword and word accesses to two register windows into masked updates of one shared
 * direction and output latch. A write is moved to its bit lane, passes the ownership check, and
 * ends in set_latch or set_dir, which change the state and hand both words to the pads. Pin reads
 * ask the pads for net levels instead, so they need not equal the latch.
 */
#include "chip/gpio.hpp"

#include <string>

#include "chip/model_util.hpp"

namespace sim {

namespace {

// The bits of a 32-bit register that an access of `size` bytes at `offset`
// reaches, and how far its value is shifted.
struct Lane {
  std::uint32_t reg, shift, mask;
};

Lane lane_of(std::uint32_t offset, unsigned size) {
  const std::uint32_t shift = (offset & 3) * 8;
  // A halfword at offset 0x16 gives register 0x14, shift 16 and mask 0xFFFF0000. Size 4 has its
  // own branch because 1u << 32 is undefined.
  const std::uint32_t mask = size >= 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1) << shift;
  return {offset & ~3u, shift, mask};
}

}  // namespace

Gpio::Gpio(Pads& pads, Log& log) : pads_(pads), log_(log) {}

// Goes straight to the pads, so the direction observer is not told. Both register windows reset
// through here, and a second run leaves the same state.
void Gpio::reset() {
  dir_ = latch_ = mask_ = 0;
  fast_selected_ = false;
  pads_.set_gpio(dir_, latch_);
}

void Gpio::set_latch(std::uint32_t mask, std::uint32_t value) {
  latch_ = (latch_ & ~mask) | (value & mask);
  pads_.set_gpio(dir_, latch_);
}

void Gpio::set_dir(std::uint32_t mask, std::uint32_t value) {
  // The levels are sampled before set_gpio, which may move the nets.
  const std::uint32_t before = dir_, levels_before = pads_.levels();
  dir_ = (dir_ & ~mask) | (value & mask);
  pads_.set_gpio(dir_, latch_);
  // With the direction going from 0001 to 0111 and the latch at 0010, the observer gets 0100:
  // newly an output, and low. Pins turned back into inputs also trigger the call, but add no bits.
  if (direction_observer_ && dir_ != before)
    direction_observer_(dir_ & ~before & ~latch_, levels_before);
}

bool Gpio::may_write(bool through_fast, const char* reg) {
  if (through_fast == fast_selected_) return true;
  log_.guest_error(std::string(reg) + " written while SCS.GPIO0M gives port 0 to the " +
                   (fast_selected_ ? "fast" : "legacy") + " registers; no effect");
  return false;
}

std::uint32_t Gpio::Legacy::read(std::uint32_t offset, unsigned size) {
  const Lane l = lane_of(offset, size);
  std::uint32_t v;
  switch (l.reg) {
    case IOPIN: v = g_.pads_.levels(); break;
    case IOSET: v = g_.latch_; break;
    case IODIR: v = g_.dir_; break;
    case IOCLR: g_.log_.guest_error(write_only("GPIO", "IOCLR")); return 0;
    default: g_.log_.guest_error(reserved_access("GPIO", false, offset)); return 0;
  }
  return (v & l.mask) >> l.shift;
}

void Gpio::Legacy::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
  const Lane l = lane_of(offset, size);
  const std::uint32_t v = value << l.shift;
  switch (l.reg) {
    case IOPIN:
      if (g_.may_write(false, "IOPIN")) g_.set_latch(l.mask, v);
      return;
    case IOSET:
      // Only one bits act: byte 0x81 written at IOSET+1 becomes 0x8100 and sets bits 8 and 15.
      if (g_.may_write(false, "IOSET")) g_.set_latch(v & l.mask, 0xFFFFFFFF);
      return;
    case IODIR:
      if (g_.may_write(false, "IODIR")) g_.set_dir(l.mask, v);
      return;
    case IOCLR:
      if (g_.may_write(false, "IOCLR")) g_.set_latch(v & l.mask, 0);
      return;
  }
  g_.log_.guest_error(reserved_access("GPIO", true, offset));
}

std::uint32_t Gpio::Fast::read(std::uint32_t offset, unsigned size) {
  const Lane l = lane_of(offset, size);
  std::uint32_t v;
  switch (l.reg) {
    case FIODIR: v = g_.dir_; break;
    case FIOMASK: v = g_.mask_; break;
    case FIOPIN: v = g_.pads_.levels() & ~g_.mask_; break;
    case FIOSET: v = g_.latch_; break;
    case FIOCLR: g_.log_.guest_error(write_only("fast GPIO", "FIOCLR")); return 0;
    default: g_.log_.guest_error(reserved_access("fast GPIO", false, offset)); return 0;
  }
  return (v & l.mask) >> l.shift;
}

void Gpio::Fast::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
  const Lane l = lane_of(offset, size);
  const std::uint32_t v = value << l.shift;
  const std::uint32_t unmasked = l.mask & ~g_.mask_;
  switch (l.reg) {
    case FIODIR:
      // Takes the plain lane mask, so FIOMASK does not shield direction bits.
      if (g_.may_write(true, "FIODIR")) g_.set_dir(l.mask, v);
      return;
    case FIOMASK: g_.mask_ = (g_.mask_ & ~l.mask) | (v & l.mask); return;
    case FIOPIN:
      if (g_.may_write(true, "FIOPIN")) g_.set_latch(unmasked, v);
      return;
    case FIOSET:
      if (g_.may_write(true, "FIOSET")) g_.set_latch(v & unmasked, 0xFFFFFFFF);
      return;
    case FIOCLR:
      if (g_.may_write(true, "FIOCLR")) g_.set_latch(v & unmasked, 0);
      return;
  }
  g_.log_.guest_error(reserved_access("fast GPIO", true, offset));
}

}  // namespace sim
