// SPI master by software on any board pins (statement library, ARM state):
// SPIshiftOut clocks one byte out for all three statements; SPIIN and SPIBI
// share their set-up. No delays: the clock runs as fast as the registers are
// written.
#include "spi.h"

#include "hwlib.h"
#include "lpc2103.hpp"
#include "velmora.h"

using namespace lpc;

extern "C" {
uint8_t SPImode = 1;
}

namespace {

constexpr uint8_t kLsbFirst = 1u << 0;
constexpr uint8_t kClockIdleHigh = 1u << 1;

struct SpiLines {
  uint32_t cs, in, clk, out;
};

bool lsb_first() {
  return (SPImode & kLsbFirst) != 0;
}
bool idle_high() {
  return (SPImode & kClockIdleHigh) != 0;
}

// The bit sent or received at step `i` (0..7) of a byte.
uint32_t bit_for_step(int i) {
  return 1u << (lsb_first() ? i : 7 - i);
}

void pulse(uint32_t clk) {
  reg(IOSET) = clk;
  reg(IOCLR) = clk;
}

void put_data(uint32_t out, bool high) {
  if (high) {
    reg(IOSET) = out;
  } else {
    reg(IOCLR) = out;
  }
}

// Chip select high, clock to its resting level first in idle-high mode.
void release(const SpiLines& l) {
  if (idle_high()) reg(IOSET) = l.clk;
  reg(IOSET) = l.cs;
}

// Set-up of SPIIN and SPIBI, up to the falling chip select.
void begin_transfer(const SpiLines& l, int cnt, char* list) {
  if (idle_high()) {
    reg(IOSET) = l.clk;
  } else {
    reg(IOCLR) = l.clk;
  }
  reg(IOSET) = l.cs | l.out;
  reg(IODIR) = reg(IODIR) & ~l.in;
  reg(IODIR) = reg(IODIR) | l.cs | l.out | l.clk;
  initList(static_cast<unsigned int>(cnt), list);
  reg(IOCLR) = l.cs;
}

int read_byte(const SpiLines& l) {
  uint32_t byte = 0;
  for (int i = 0; i < 8; ++i) {
    const bool high = (reg(IOPIN) & l.in) != 0;
    pulse(l.clk);
    if (high) byte |= bit_for_step(i);
  }
  return static_cast<int>(byte);
}

int exchange_byte(const SpiLines& l, int sent) {
  uint32_t byte = 0;
  for (int i = 0; i < 8; ++i) {
    const uint32_t bit = bit_for_step(i);
    put_data(l.out, (static_cast<uint32_t>(sent) & bit) != 0);
    const bool high = (reg(IOPIN) & l.in) != 0;
    pulse(l.clk);
    if (high) byte |= bit;
  }
  return static_cast<int>(byte);
}

}  // namespace

extern "C" {

void SPIshiftOut(uint32_t clkpinMask, uint32_t outpinMask, int outByte) {
  for (int i = 0; i < 8; ++i) {
    put_data(outpinMask, (static_cast<uint32_t>(outByte) & bit_for_step(i)) != 0);
    pulse(clkpinMask);
  }
}

void SPIOUT(int cspin, int outpin, int clkpin, int cnt, char* list) {
  const SpiLines l{pin_mask(cspin), 0, pin_mask(clkpin), pin_mask(outpin)};
  if (idle_high()) {
    reg(IOSET) = l.clk;
    reg(IOSET) = l.cs | l.out;
    reg(IODIR) = reg(IODIR) | l.cs | l.out | l.clk;
    reg(IOCLR) = l.cs;
    reg(IOCLR) = l.clk;
    pulse(l.clk);
  } else {
    reg(IOCLR) = l.clk;
    reg(IOSET) = l.cs | l.out;
    reg(IODIR) = reg(IODIR) | l.cs | l.out | l.clk;
    reg(IOCLR) = l.cs;
    reg(IOCLR) = l.clk;
  }
  initList(static_cast<unsigned int>(cnt), list);
  while (readList()) SPIshiftOut(l.clk, l.out, pb_val);
  release(l);
}

void SPIIN(int cspin, int inpin, int clkpin, int outpin, int out1, int out2, int out3, int cnt,
           char* list) {
  const SpiLines l{pin_mask(cspin), pin_mask(inpin), pin_mask(clkpin), pin_mask(outpin)};
  begin_transfer(l, cnt, list);
  const int prefix[] = {out1, out2, out3};
  for (const int byte : prefix) {
    if (byte >= 0) SPIshiftOut(l.clk, l.out, byte);
  }
  reg(IODIR) = reg(IODIR) & ~l.in;
  while (saveList(read_byte(l))) {
  }
  release(l);
}

void SPIBI(int cspin, int inpin, int clkpin, int outpin, int out1, int out2, int out3, int cnt,
           char* list) {
  const SpiLines l{pin_mask(cspin), pin_mask(inpin), pin_mask(clkpin), pin_mask(outpin)};
  begin_transfer(l, cnt, list);
  int sent = out1, next = out2;
  while (saveList(exchange_byte(l, sent))) {
    sent = next;
    next = out3;
  }
  release(l);
}

}  // extern "C"
