// I2C bus master, bit-banged on two board pins (statement library, ARM
// state). Every line change is one IODIR read-modify-write, in the order
// below: that order is the waveform, and only the stalls named stand
// between the steps.
#include "hwlib/i2c.h"

#include "hwlib/cells.h"
#include "hwlib/lists.h"
#include "statement_io.hpp"

using hwlib::open_drain_low;
using hwlib::open_drain_release;

namespace {

// The START's bus-free budget on the microsecond clock.
constexpr uint32_t kStartBudgetUs = 100'000;
constexpr int kAbsent = -1;
constexpr uint32_t kReadBit = 1;

// Read phase: one received byte, most significant bit first, each bit
// sampled after SCL has been released for one stall.
uint8_t receive_byte(uint32_t sda, uint32_t scl) {
  uint8_t byte = 0;
  for (uint32_t bit = 0x80; bit != 0; bit >>= 1) {
    open_drain_low(scl);
    i2c_stall();
    open_drain_release(scl);
    i2c_stall();
    if (hwlib::is_high(sda)) byte = static_cast<uint8_t>(byte | bit);
  }
  open_drain_low(scl);
  return byte;
}

// The master's acknowledge clock after a received byte: SDA low for ACK,
// left released for NACK.
void answer_byte(uint32_t sda, uint32_t scl, bool ack) {
  if (ack) open_drain_low(sda);
  i2c_stall();
  i2c_stall();
  open_drain_release(scl);
  i2c_stall();
  open_drain_low(scl);
  open_drain_release(sda);
}

// SDA falls while SCL is high; SCL is left released for the next shift.
void repeated_start(uint32_t sda, uint32_t scl) {
  open_drain_release(sda);
  i2c_stall();
  open_drain_release(scl);
  open_drain_low(sda);
  i2c_stall();
}

// The write phase of I2CIN: address, opt1, then each present opt2..opt5
// while everything so far was acknowledged. True when all were.
bool send_sub_address(uint32_t sda, uint32_t scl, int addr, int opt1, const int (&more)[4]) {
  if (!i2c_shift(sda, scl, static_cast<uint8_t>(addr & ~kReadBit))) return false;
  bool acked = i2c_shift(sda, scl, static_cast<uint8_t>(opt1)) != 0;
  for (const int opt : more) {
    if (acked && opt != kAbsent) acked = i2c_shift(sda, scl, static_cast<uint8_t>(opt)) != 0;
  }
  return acked;
}

}  // namespace

extern "C" {

uint8_t I2Cdelay;

void i2c_stall(void) {
  const uint8_t delay = I2Cdelay;
  if (delay == 0) return;
  scratch = delay;
  do {
    scratch = scratch - 1;
  } while (scratch != -1);
}

void i2c_start(uint32_t sda_pin, uint32_t scl_pin) {
  const uint32_t both = sda_pin | scl_pin;
  open_drain_release(scl_pin);
  open_drain_release(sda_pin);
  hwlib::open_drain_prepare(scl_pin);
  hwlib::open_drain_prepare(sda_pin);
  const uint32_t start = hwlib::micros();
  while (hwlib::micros_since(start) < kStartBudgetUs) {
    // Bus free: both lines high, or the budget spent.
    while (hwlib::level(both) != both && hwlib::micros_since(start) <= kStartBudgetUs) {
    }
    open_drain_low(sda_pin);
    if (hwlib::level(both) == scl_pin) {
      open_drain_low(scl_pin);
      return;
    }
    open_drain_release(scl_pin);
    open_drain_release(sda_pin);
  }
}

void i2c_stop(uint32_t sda_pin, uint32_t scl_pin) {
  open_drain_low(sda_pin);
  i2c_stall();
  open_drain_release(scl_pin);
  i2c_stall();
  open_drain_release(sda_pin);
}

uint8_t i2c_shift(uint32_t sda_pin, uint32_t scl_pin, uint8_t value) {
  for (uint32_t bit = 0x80; bit != 0; bit >>= 1) {
    open_drain_low(scl_pin);
    i2c_stall();
    if (value & bit) {
      open_drain_release(sda_pin);
    } else {
      open_drain_low(sda_pin);
    }
    open_drain_release(scl_pin);
    i2c_stall();
  }
  open_drain_low(scl_pin);
  open_drain_release(sda_pin);
  i2c_stall();
  i2c_stall();
  open_drain_release(scl_pin);
  const bool ack = !hwlib::is_high(sda_pin);
  i2c_stall();
  open_drain_low(scl_pin);
  return ack ? 1 : 0;
}

int I2COUT(int sda_pin, int scl_pin, int addr, int cnt, char* list) {
  initList(static_cast<unsigned int>(cnt), list);
  const uint32_t scl = hwlib::pin(scl_pin);
  const uint32_t sda = hwlib::pin(sda_pin);
  if (scl == 0 || sda == 0) return 0;
  i2c_start(sda, scl);
  int result = 0;
  if (i2c_shift(sda, scl, static_cast<uint8_t>(addr & ~kReadBit))) {
    result = 1;
    while (readList()) {
      if (!i2c_shift(sda, scl, static_cast<uint8_t>(pb_val))) {
        result = 0;
        break;
      }
    }
  }
  i2c_stop(sda, scl);
  return result;
}

void I2CIN(int sda_pin, int scl_pin, int addr, int opt1, int opt2, int opt3, int opt4, int opt5,
           int cnt, char* list) {
  initList(static_cast<unsigned int>(cnt), list);
  const uint32_t scl = hwlib::pin(scl_pin);
  const uint32_t sda = hwlib::pin(sda_pin);
  if (scl == 0 || sda == 0) return;
  i2c_start(sda, scl);
  if (opt1 != kAbsent) {
    if (!send_sub_address(sda, scl, addr, opt1, {opt2, opt3, opt4, opt5})) {
      i2c_stop(sda, scl);
      return;
    }
    repeated_start(sda, scl);
  }
  if (!i2c_shift(sda, scl, static_cast<uint8_t>(addr | kReadBit))) {
    i2c_stop(sda, scl);
    return;
  }
  bool more;
  do {
    const uint8_t byte = receive_byte(sda, scl);
    more = saveList(byte) != 0;
    answer_byte(sda, scl, more);
  } while (more);
  i2c_stop(sda, scl);
}

}  // extern "C"
