// 1-Wire bus master on one board pin (statement library, ARM state). Every
// wait polls the microsecond clock against a reading taken at the point the
// slot protocol names, so slot lengths do not depend on the processor.
#include "hwlib/onewire.h"

#include "hwlib/lists.h"
#include "statement_io.hpp"

using hwlib::micros;
using hwlib::open_drain_low;
using hwlib::open_drain_release;
using hwlib::wait_until;

namespace {

// Reset and presence, from the release that ends the reset pulse.
constexpr uint32_t kIdleBeforeResetUs = 10;
constexpr uint32_t kResetLowUs = 500;
constexpr uint32_t kPresenceFirstLookUs = 15;
constexpr uint32_t kPresenceWaitUs = 60;
constexpr uint32_t kPresenceSampleUs = 20;
constexpr uint32_t kResetRecoveryUs = 500;

// Slots, from the slot's own reading.
constexpr uint32_t kWriteOneLowUs = 5;
constexpr uint32_t kWriteZeroLowUs = 90;
constexpr uint32_t kReadSampleUs = 10;
constexpr uint32_t kSlotUs = 100;

// One read slot: the shortest low pulse the code can make, then the line's
// level 10 us after it fell.
bool read_slot(uint32_t setclr) {
  open_drain_low(setclr);
  const uint32_t start = micros();
  open_drain_release(setclr);
  wait_until(start, kReadSampleUs);
  const bool one = hwlib::is_high(setclr);
  wait_until(start, kSlotUs);
  return one;
}

uint8_t read_byte(uint32_t setclr) {
  uint8_t byte = 0;
  for (unsigned bit = 0; bit < 8; ++bit) {
    if (read_slot(setclr)) byte = static_cast<uint8_t>(byte | (1u << bit));
  }
  return byte;
}

}  // namespace

extern "C" {

uint8_t ow_reset(uint32_t setclr) {
  open_drain_release(setclr);
  hwlib::open_drain_prepare(setclr);
  wait_until(micros(), kIdleBeforeResetUs);
  open_drain_low(setclr);
  wait_until(micros(), kResetLowUs);
  open_drain_release(setclr);
  const uint32_t released = micros();
  wait_until(released, kPresenceFirstLookUs);
  const uint32_t looking = micros();
  while (hwlib::micros_since(looking) < kPresenceWaitUs && hwlib::is_high(setclr)) {
  }
  wait_until(micros(), kPresenceSampleUs);
  const bool presence = !hwlib::is_high(setclr);
  wait_until(released, kResetRecoveryUs);
  return presence ? 1 : 0;
}

void ow_sendbyte(uint32_t setclr, int data) {
  for (unsigned bit = 0; bit < 8; ++bit) {
    const uint32_t start = micros();
    open_drain_low(setclr);
    wait_until(start, kWriteOneLowUs);
    if ((static_cast<unsigned>(data) >> bit) & 1u) open_drain_release(setclr);
    wait_until(start, kWriteZeroLowUs);
    open_drain_release(setclr);
    wait_until(start, kSlotUs);
  }
}

int OWOUT(int pin, int cnt, char* list) {
  initList(static_cast<unsigned int>(cnt), list);
  const uint32_t setclr = hwlib::pin(pin);
  if (setclr == 0) return 0;
  const hwlib::IrqMasked masked;
  const uint8_t presence = ow_reset(setclr);
  while (readList()) ow_sendbyte(setclr, pb_val);
  return presence;
}

void OWIN(int pin, int out1, int out2, int out3, int out4, int out5, int out6, int cnt,
          char* list) {
  initList(static_cast<unsigned int>(cnt), list);
  const uint32_t setclr = hwlib::pin(pin);
  if (setclr == 0) return;
  const hwlib::IrqMasked masked;
  ow_reset(setclr);
  const int outs[] = {out1, out2, out3, out4, out5, out6};
  for (const int out : outs) {
    if (out >= 0) ow_sendbyte(setclr, out);
  }
  while (saveList(read_byte(setclr))) {
  }
}

}  // extern "C"
