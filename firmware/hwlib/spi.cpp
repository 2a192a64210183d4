// SPI master by software on any board pins (statement library, ARM state):
// SPIshiftOut clocks one byte out for all three statements; SPIIN and SPIBI
// share their set-up. No delays: the clock runs as fast as the registers are
// written.
#include "hwlib/spi.h"

#include "hwlib/lists.h"
#include "statement_io.hpp"

using namespace hwlib;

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
  drive_high(clk);
  drive_low(clk);
}

void put_data(uint32_t out, bool high) {
  if (high) {
    drive_high(out);
  } else {
    drive_low(out);
  }
}

// The clock back to its resting level in idle-high mode, then chip select
// high.
void release(const SpiLines& l) {
  if (idle_high()) drive_high(l.clk);
  drive_high(l.cs);
}

// Set-up of SPIIN and SPIBI, up to the falling chip select.
void begin_transfer(const SpiLines& l, int cnt, char* list) {
  if (idle_high()) {
    drive_high(l.clk);
  } else {
    drive_low(l.clk);
  }
  drive_high(l.cs | l.out);
  make_input(l.in);
  make_output(l.cs | l.out | l.clk);
  initList(static_cast<unsigned int>(cnt), list);
  drive_low(l.cs);
}

int read_byte(const SpiLines& l) {
  uint32_t byte = 0;
  for (int i = 0; i < 8; ++i) {
    const bool high = is_high(l.in);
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
    const bool high = is_high(l.in);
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
  const SpiLines l{pin(cspin), 0, pin(clkpin), pin(outpin)};
  if (idle_high()) {
    drive_high(l.clk);
    drive_high(l.cs | l.out);
    make_output(l.cs | l.out | l.clk);
    drive_low(l.cs);
    drive_low(l.clk);  // one low-high-low cycle before the first data bit
    pulse(l.clk);
  } else {
    drive_low(l.clk);
    drive_high(l.cs | l.out);
    make_output(l.cs | l.out | l.clk);
    drive_low(l.cs);
    drive_low(l.clk);  // already low: no edge
  }
  initList(static_cast<unsigned int>(cnt), list);
  while (readList()) SPIshiftOut(l.clk, l.out, pb_val);
  release(l);
}

void SPIIN(int cspin, int inpin, int clkpin, int outpin, int out1, int out2, int out3, int cnt,
           char* list) {
  const SpiLines l{pin(cspin), pin(inpin), pin(clkpin), pin(outpin)};
  begin_transfer(l, cnt, list);
  const int prefix[] = {out1, out2, out3};
  for (const int byte : prefix) {
    if (byte >= 0) SPIshiftOut(l.clk, l.out, byte);
  }
  make_input(l.in);  // one pin may have sent the prefix and now reads
  while (saveList(read_byte(l))) {
  }
  release(l);
}

void SPIBI(int cspin, int inpin, int clkpin, int outpin, int out1, int out2, int out3, int cnt,
           char* list) {
  const SpiLines l{pin(cspin), pin(inpin), pin(clkpin), pin(outpin)};
  begin_transfer(l, cnt, list);
  int sent = out1, next = out2;
  while (saveList(exchange_byte(l, sent))) {
    sent = next;
    next = out3;
  }
  release(l);
}

}  // extern "C"
