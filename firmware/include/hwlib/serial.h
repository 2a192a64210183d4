/* Software serial: asynchronous bytes at a rate of the caller's choice on
 * board pins 0..15 (bit-banged against the microsecond clock) or on the
 * console port, pin number 16 (UART0 re-programmed with setHW0baud, bytes
 * through uart0Putch/uart0Getch) (statement library, ARM state).
 *
 * Frame on a board pin: start bit, 8 data bits least significant first, two
 * stop bits; no parity. `posTrue` non-zero is true logic (idle and stop bits
 * high, data 1 high), 0 inverted logic (every level inverted); unused on the
 * console port. Bit time: (2,000,000 / baud + 1) >> 1 us, 1,000,000 / baud
 * rounded to the nearest microsecond, halves up: 104 us at 9600, 9 us at
 * 115200 (3.5 % slow). Bit deadlines are accumulated from one clock reading,
 * so polling delays do not add up across a frame.
 *
 * IRQ is masked for each transmitted frame (11 bit times) and, when
 * receiving, from the start edge to the sample of data bit 7; the waits for
 * a start bit run with IRQ as the caller left it.
 *
 * A rate set on the console port stays in force for all later console text;
 * nothing puts the old rate back.
 *
 * Choices where the behaviour was left open:
 *   - Pin numbers other than 0..16 (17..23 are analog-capable board pins with
 *     no SERbauds entry; negative numbers; 24 and above) are refused: SEROUT
 *     sends nothing, SERIN stores only the time-out mark 255 in the first
 *     list position, neither touches a pin, the console or SERbauds.
 *     xmit_byte then sends nothing and recv_byte answers -1.
 *   - A baud rate of 0 or below is refused the same way, and setHW0baud
 *     leaves UART0 alone. (Rates above 1,875,000 baud give the divisor 0,
 *     which the UART takes as 1; bit-banged rates above 2,000,000 baud give a
 *     bit time of 0, as fast as the loop runs.) */
#ifndef FIRMWARE_HWLIB_SERIAL_H
#define FIRMWARE_HWLIB_SERIAL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Entries 0..15: the rate last given for board pin 0..15 (0 at start);
 * entry 16: the console's current rate (19200 at start). */
#define SER_CONSOLE_PIN 16
extern int32_t SERbauds[17];
extern int32_t lastBitTime;  /* bit time in us for the pin lastSERpin */
extern uint8_t lastSERpin;   /* 255 between statements: none */
extern int32_t SERINtimeout; /* receive time-out, us (500,000); read once per byte */

/* Sends the `cnt` bytes of `list`. On the console port the rate is set first,
 * even for a count of 0; on a board pin a count of 0 leaves the pin as it
 * was. Afterwards a board pin is an output at the idle level. */
void SEROUT(int pin, int baud, int posTrue, int cnt, char* list);

/* Receives bytes into `list` until it is full (a count of 0 still takes
 * one byte: give it room for one) or a byte fails to arrive: then the byte
 * 255 is stored at that position and the statement ends. A byte fails to
 * arrive when the line stays at the start-bit level for more than
 * SERINtimeout >> 3 us (62,500), or no start bit comes within SERINtimeout us
 * (500,000), both counted from the moment the wait began. On the console
 * port only bytes already in the receive ring are taken: an empty ring is at
 * once a failure. Stop bits are not checked; a received 0xFF cannot be told
 * from the mark. Afterwards a board pin is an input.
 * Both limits are compared unsigned with the microsecond clock's difference:
 * a negative SERINtimeout is a very long time-out, not none. -2 waits
 * 2^32 - 2 us (about 71.6 minutes) for a start bit; -1 waits for ever, and
 * so does the idle wait for -1..-8 (SERINtimeout >> 3 is then -1). Shown by
 * tests/firmware/serial_test.cpp, InANegativeTimeOutIsALongOne. */
void SERIN(int pin, int baud, int posTrue, int cnt, char* list);

/* Re-programs UART0 to `baud` (divisor 15,000,000 / (16 x baud), rounded)
 * unless it already runs at that rate: UART0 interrupts off, WAIT(1), one
 * read each of U0IIR, U0RBR (dropping the oldest byte waiting in the FIFO,
 * if any) and U0LSR, the divisor, 8N1, the receive interrupt on again. The
 * FIFOs and the receive ring are not touched. */
void setHW0baud(int baud);

/* One frame of the low eight bits of `chr` (pin 16: through uart0Putch). */
void xmit_byte(int pin, int posTrue, int chr);

/* One byte, 0..255, or -1 when none arrived in time (pin 16: when the
 * receive ring is empty, at once). */
int recv_byte(int pin, int posTrue);

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_HWLIB_SERIAL_H */
