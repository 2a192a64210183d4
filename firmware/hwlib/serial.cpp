// Software serial (statement library, ARM state): bit-banged frames on board
// pins 0..15 timed against the microsecond clock, and the console port
// (pin 16) through UART0 at a re-programmed rate.
#include "hwlib/serial.h"

#include "hwlib/lists.h"
#include "hwlib/wait.h"
#include "statement_io.hpp"

using namespace hwlib;
using lpc::reg;

extern "C" {
int32_t SERbauds[17] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 19200};
int32_t lastBitTime;
uint8_t lastSERpin = 255;
int32_t SERINtimeout = 500000;
}

namespace {

constexpr int kLastBitBangedPin = 15;
constexpr uint8_t kNoPin = 255;
constexpr int kTimeoutMark = 255;
constexpr uint32_t kStopBits = 0x600;  // frame bits 9 and 10
constexpr int kFrameBits = 11;
constexpr int32_t kPclkHz = 15'000'000;

bool serial_pin(int pin) {
  return pin >= 0 && pin <= SER_CONSOLE_PIN;
}

// Statements refuse what has no meaning (see the header): nothing is touched.
bool usable(int pin, int baud) {
  return serial_pin(pin) && baud > 0;
}

// The bit time of `pin`, computed once per statement (lastSERpin is 255
// between statements), before the first frame's timing starts.
uint32_t bit_time(int pin) {
  if (pin != lastSERpin) {
    lastBitTime = (idiv(2'000'000, SERbauds[pin]) + 1) >> 1;
    lastSERpin = static_cast<uint8_t>(pin);
  }
  return static_cast<uint32_t>(lastBitTime);
}

// 15,000,000 / (16 x baud) rounded, halves up; 8 x baud is formed only
// where it cannot overflow (rates above 1,875,000 give 0).
uint32_t uart_divisor(int baud) {
  const int32_t a = baud > kPclkHz / 8 ? 0 : idiv(kPclkHz, 8 * baud);
  return static_cast<uint32_t>(a + 1) >> 1;
}

void put_level(uint32_t mask, bool high) {
  if (high) {
    drive_high(mask);
  } else {
    drive_low(mask);
  }
}

}  // namespace

extern "C" {

void setHW0baud(int baud) {
  if (baud <= 0 || baud == SERbauds[SER_CONSOLE_PIN]) return;
  SERbauds[SER_CONSOLE_PIN] = baud;
  reg(lpc::U0IER) = 0;
  const uint32_t d = uart_divisor(baud);
  WAIT(1);
  lpc::read_and_discard(lpc::U0IIR);
  lpc::read_and_discard(lpc::U0RBR);  // drops the oldest byte waiting, if any
  lpc::read_and_discard(lpc::U0LSR);
  reg(lpc::U0LCR) = lpc::LCR_DLAB;
  reg(lpc::U0DLM) = d >> 8;
  reg(lpc::U0DLL) = d & 0xFF;
  reg(lpc::U0LCR) = lpc::LCR_8N1;
  reg(lpc::U0IER) = lpc::IER_RBR;
}

int recv_byte(int pin, int posTrue) {
  if (!serial_pin(pin)) return -1;
  if (pin > kLastBitBangedPin) return uart0Getch();
  const uint32_t mask = hwlib::pin(pin);
  make_input(mask);
  const uint32_t bt = bit_time(pin);
  const uint32_t start = micros();
  const int32_t timeout = SERINtimeout;
  const uint32_t idle_limit = static_cast<uint32_t>(timeout >> 3);
  const uint32_t start_limit = static_cast<uint32_t>(timeout);
  const bool start_level = posTrue == 0;
  // The line is looked at before the clock, so an idle line ends this at once.
  while (is_high(mask) == start_level) {
    if (micros_since(start) > idle_limit) return -1;
  }
  while (is_high(mask) != start_level) {
    if (micros_since(start) > start_limit) return -1;
  }
  uint32_t byte = 0;
  {
    const IrqMasked masked;
    const uint32_t edge = micros();
    wait_until(edge - 1, bt >> 1);
    // Deadlines step from one reading: a late sample does not move the next.
    uint32_t deadline = micros();
    for (int i = 0; i < 8; ++i) {
      byte >>= 1;
      wait_until(deadline, bt);
      if (is_high(mask)) byte |= 0x80;
      deadline += bt;
    }
  }
  if (posTrue == 0) byte ^= 0xFF;
  return static_cast<int>(byte);
}

void xmit_byte(int pin, int posTrue, int chr) {
  if (!serial_pin(pin)) return;
  if (pin == SER_CONSOLE_PIN) {
    uart0Putch(static_cast<unsigned int>(chr) & 0xFF);
    return;
  }
  const uint32_t mask = hwlib::pin(pin);
  const uint32_t bt = bit_time(pin);
  uint32_t frame = (static_cast<uint32_t>(chr) << 1) | kStopBits;
  const IrqMasked masked;
  put_level(mask, posTrue != 0);  // idle level before the pin drives
  make_output(mask);
  uint32_t deadline = micros();
  if (posTrue == 0) frame = ~frame;
  for (int i = 0; i < kFrameBits; ++i) {
    put_level(mask, (frame & 1) != 0);
    wait_until(deadline, bt);
    deadline += bt;
    frame >>= 1;
  }
}

void SEROUT(int pin, int baud, int posTrue, int cnt, char* list) {
  initList(static_cast<unsigned int>(cnt), list);
  if (!usable(pin, baud)) return;
  if (pin > kLastBitBangedPin) setHW0baud(baud);
  SERbauds[pin] = baud;
  while (readList()) xmit_byte(pin, posTrue, pb_val);
  lastSERpin = kNoPin;
}

void SERIN(int pin, int baud, int posTrue, int cnt, char* list) {
  initList(static_cast<unsigned int>(cnt), list);
  if (!usable(pin, baud)) {
    saveList(kTimeoutMark);
    return;
  }
  if (pin > kLastBitBangedPin) setHW0baud(baud);
  SERbauds[pin] = baud;
  for (;;) {
    const int byte = recv_byte(pin, posTrue);
    if (byte < 0) {
      saveList(kTimeoutMark);
      break;
    }
    if (!saveList(byte)) break;
  }
  lastSERpin = kNoPin;
}

}  // extern "C"
