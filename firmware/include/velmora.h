/* Board runtime (Thumb-state code): board initialisation, the console port,
 * string and division routines, the board pin table and the real-time-clock
 * wake-up body. */
#ifndef FIRMWARE_VELMORA_H
#define FIRMWARE_VELMORA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Board initialisation ------------------------------------------------
 *
 * Brings the board from reset (or from a software restart) to the state the
 * rest of the firmware assumes: CCLK 60 MHz, PCLK 15 MHz, memory accelerator
 * on, vectors in flash, the VIC with UART0 receive in slot 0 (enabled) and the
 * RTC alarm in slot 1 (disabled), every other IRQ to UNDEF_Routine, the console
 * at 19200 8N1 with an empty receive ring, Timer0 counting microseconds and
 * Timer1 milliseconds (from 0), the RTC running from its 32.768 kHz oscillator
 * with the alarm mask set, board pins 16-23 in their analog function, every
 * board pin an input, and IRQ unmasked as the very last step.
 *
 * Call with IRQ masked (as main is entered). Waits for ever if the PLL never
 * locks. Running it again reaches the same state, except that the
 * microsecond clock and the RTC keep counting.
 *
 * One access beyond the board's documented sequence: right after disabling
 * every channel it writes 0 to VICVectAddr. A software restart out of an
 * interrupt body (a fault inside doUart0Stuff, say) leaves that interrupt "in
 * service" in the VIC, which masks its own and every lower priority, the
 * console's slot 0 included; without the acknowledgement the restarted
 * console would never hear a key again. With nothing in service the write
 * has no effect.
 *
 * More accesses beyond it, just before Timer1 is set up: Timer1 is given
 * back from the hardware PWM (HWPWM with more than four channels), which a
 * software restart would otherwise leave running on it. Each of its match
 * pins P0.13 (the compass line), P0.19 and P0.20 that is in its match
 * function goes back to GPIO (read-modify-writes of PINSEL0, then PINSEL1;
 * a pin in another function stays), then T1PWMCON, T1MCR, T1EMR, T1MR0-3
 * and T1PC are cleared, in that order. The millisecond clock so counts
 * milliseconds from 0 with no period reset after every initialisation. */
void init_velmora(void);

/* ---- Console port (UART0) ------------------------------------------------
 *
 * Reception is interrupt-driven into a 256-byte ring that holds up to 255
 * unread bytes; transmission is polled. */

/* Receive ring. Only doUart0Stuff writes the buffer and the insert index;
 * only uart0Getch (and init_velmora) writes the extract index. Empty when the
 * indices are equal; full when insert + 1 (mod 256) equals extract. */
extern volatile uint8_t uart0_rx_buffer[256];
extern volatile int32_t uart0_rx_insert_idx;
extern volatile int32_t uart0_rx_extract_idx;

/* UART0 interrupt body, called only from uart0ISR. Moves every byte waiting
 * in the receive FIFO into the ring and handles every pending cause before it
 * publishes the new insert index and acknowledges the VIC. With the ring full
 * the newest byte is written into the one free slot without advancing, so no
 * unread byte is ever overwritten; bytes arriving while 255 wait are dropped.
 * Line errors are not examined. */
void doUart0Stuff(void);

/* Next received byte, 0..255, or -1 at once when the ring is empty. */
int uart0Getch(void);

/* Waits (for ever, if need be) until the transmitter is empty, then sends
 * the low eight bits of `ch`. No line-end translation. */
void uart0Putch(unsigned int ch);

/* Sends every byte of `string` up to its terminator, each as uart0Putch
 * does; adds nothing. */
void uart0Puts(const char* string);

/* ---- Strings ---------------------------------------------------------------
 *
 * Zero-terminated byte strings, compared as unsigned bytes. Comparisons
 * answer 0 for equal and 1 for different, never an order. Case folding maps
 * only a..z onto A..Z. No pointer or destination size is checked. */

/* Equal apart from the case of a..z. */
uint8_t STRCMPI(const char* s1, const char* s2);

/* Equal byte for byte. */
uint8_t STRCMP(const char* s1, const char* s2);

/* Case-insensitive comparison of at most `N` characters (only the low eight
 * bits of N count; 0 means 256). A string that ends first while everything so
 * far matched counts as equal, so a prefix (the empty string included)
 * compares equal to any longer string. */
uint8_t STRNCMPI(const char* s1, const char* s2, unsigned int N);

/* Copies `src` with its terminator to `dst`. */
void STRCPY(char* dst, const char* src);

/* Appends `src` with its terminator after the last character of `dst`. */
void STRCAT(char* dst, const char* src);

/* ---- Division ----------------------------------------------------------------
 *
 * Signed 32-bit division truncating towards zero; the remainder takes the
 * sign of the dividend. A divisor of 0 does not trap: both answer 0.
 * INT32_MIN / -1 answers INT32_MIN with remainder 0. */
int32_t idiv(int32_t x, int32_t y);
int32_t imod(int32_t x, int32_t y);

/* ---- Board pins ----------------------------------------------------------------
 *
 * Board pin number 0..23 -> port-0 pin mask (read-only, in flash). */
extern const int32_t gpioPinMap[24];

/* The mask of board pin `pin`, or 0 for a number outside 0..23, so that a
 * statement given a bad pin touches no pin at all (writes of 0 to IOSET,
 * IOCLR and the IODIR bits change nothing; IOPIN AND 0 reads low). Every
 * statement looks its pins up through this, never by indexing the table. */
static inline uint32_t pin_mask(int pin) {
  return (unsigned int)pin < 24u ? (uint32_t)gpioPinMap[pin] : 0u;
}

/* ---- Real-time-clock wake-up ----------------------------------------------------
 *
 * RTC alarm interrupt body, called only from RTC_ISR: leaves Idle mode
 * (PCON = 0), restarts the microsecond clock, re-enables the console's
 * receive channel, disables the RTC channel, clears both RTC interrupt flags
 * and acknowledges the VIC, in that order. */
void doRTCStuff(void);

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_VELMORA_H */
