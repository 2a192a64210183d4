// Console port (velmora unit, Thumb state): UART0 reception under interrupt
// into a 256-byte ring, polled transmission.
//
// One producer (doUart0Stuff, in IRQ mode) and one consumer (uart0Getch, in
// the foreground) share the ring without a lock: each index is one word
// written with one store, the producer publishes its index only after the
// bytes are stored, and interrupts never nest, so the producer's copy of the
// extract index stays valid while it runs. Indices are masked to 0..255 where
// they index the buffer, so even a corrupted index cannot reach past it.
#include "lpc2103.hpp"
#include "velmora.h"

using namespace lpc;

extern "C" {

volatile uint8_t uart0_rx_buffer[256];
volatile int32_t uart0_rx_insert_idx;
volatile int32_t uart0_rx_extract_idx;

}  // extern "C"

namespace {

constexpr int32_t kIndexMask = 0xFF;

void wait_transmitter_empty() {
  while ((reg(U0LSR) & LSR_THRE) == 0) {
  }
}

}  // namespace

extern "C" {

void doUart0Stuff(void) {
  const int32_t extract = uart0_rx_extract_idx;
  int32_t insert = uart0_rx_insert_idx;
  for (;;) {
    const uint32_t iir = reg(U0IIR) & 0xFF;
    if (iir & IIR_PENDING) break;  // nothing (more) pending
    switch (iir & IIR_ID_MASK) {
      case IIR_ID_RLS: read_and_discard(U0LSR); break;
      case IIR_ID_RDA:
      case IIR_ID_CTI:
        // Always read and store; advance only while the ring has room, so a
        // full ring keeps its 255 oldest bytes and the newest lands in the
        // free slot, to be overwritten by the next.
        do {
          const int32_t next = (insert + 1) & kIndexMask;
          uart0_rx_buffer[insert & kIndexMask] = static_cast<uint8_t>(reg(U0RBR));
          if (next != extract) insert = next;
        } while (reg(U0LSR) & LSR_RDR);
        break;
      default:
        read_and_discard(U0LSR);
        read_and_discard(U0RBR);
        break;
    }
  }
  uart0_rx_insert_idx = insert;  // publish after every byte is stored
  reg(VICVectAddr) = 0;          // acknowledge the VIC, last
}

int uart0Getch(void) {
  const int32_t extract = uart0_rx_extract_idx;
  if (extract == uart0_rx_insert_idx) return -1;
  const int ch = uart0_rx_buffer[extract & kIndexMask];
  uart0_rx_extract_idx = (extract + 1) & kIndexMask;
  return ch;
}

void uart0Putch(unsigned int ch) {
  wait_transmitter_empty();
  reg(U0THR) = ch & 0xFF;
}

void uart0Puts(const char* string) {
  for (; *string != '\0'; ++string) {
    wait_transmitter_empty();
    reg(U0THR) = static_cast<uint8_t>(*string);
  }
}

}  // extern "C"
