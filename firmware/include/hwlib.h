/* Hardware statement library (ARM-state code): the common ground of the
 * statements (board pins, the time base, byte lists, the shared working
 * cells), the millisecond wait, the network statements, wiggle, and the
 * number parser.
 *
 * Statements run in the foreground only: they share single global cells and
 * are not re-entrant; never call them from an interrupt body.
 *
 * Board pins are numbered 0..23 and looked up with pin_mask() (velmora.h);
 * a number outside 0..23 gives the mask 0, so the statement touches no pin.
 *
 * Time base: Timer0's counter T0TC counts microseconds (32 bits, wrapping
 * after about 71.6 minutes). Every timed statement busy-polls it, comparing
 * the unsigned difference from a start reading with its limit, so the wrap
 * does not disturb any interval shorter than 2^32 us. */
#ifndef FIRMWARE_HWLIB_H
#define FIRMWARE_HWLIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Shared working cells (zero at start; nothing carries over between
 * calls except the starting phase of wiggle) ------------------------------ */
extern int32_t mb_accum;         /* pin level or mask of a timing statement */
extern int32_t mb_operand;       /* duty or step count of a tone or PWM */
extern volatile int32_t scratch; /* countdown cell of the software delays */

/* ---- Millisecond wait -----------------------------------------------------
 *
 * Busy-waits `time` milliseconds on the microsecond clock, interrupts
 * enabled. Takes the start reading first; 0 or a negative count then returns
 * at once. Up to 4,200,000 ms (70 minutes) it waits for one deadline;
 * beyond that it steps 1000 us deadlines from the start reading, so polling
 * delays never add up and the wait spans any number of counter wraps. Lasts
 * at least time x 1000 - 1 us, plus the poll's latency. */
void WAIT(int time);

/* ---- Byte lists -------------------------------------------------------------
 *
 * One list is active at a time. initList starts it; readList hands out its
 * bytes (1 = a byte is in pb_val, 0 = exhausted); saveList stores into it
 * (1 = more wanted, 0 = full). Statements that walk word lists call
 * initList(cnt, 0) and use pb_j as their index. */
extern uint8_t pb_cnt; /* bytes in the list: the low eight bits of cnt */
extern uint8_t pb_j;   /* calls since initList (readList: bytes taken) */
extern char* Clist;    /* next byte to take or store */
extern int32_t pb_val; /* the byte taken by the last successful readList */

/* pb_j = 0, pb_cnt = cnt & 0xFF (so 256 acts as 0, 300 as 44), Clist = list. */
void initList(unsigned int cnt, char* list);

/* Takes the next byte into pb_val (zero-extended) and answers 1, or answers 0
 * once pb_cnt bytes were taken. Once exhausted it stays exhausted: further
 * calls answer 0 and change nothing (pb_j no longer counts them), so a
 * 255-byte list never hands out a 256th byte through an 8-bit wrap of pb_j. */
int readList(void);

/* Stores the low byte of `val` at Clist and advances, whatever the counters
 * say, then answers 1 while fewer than pb_cnt bytes are stored, else 0. A
 * list of count 0 still receives this one byte: give it room for one. */
int saveList(int val);

/* ---- Network statements: this board has no network; they do nothing and
 * return at once. -------------------------------------------------------- */
void UDPIN(int port, int maxcnt, char* list);
void UDPOUT(int dstip0, int dstip1, int dstip2, int dstip3, int port, int cnt, char* list);
void SEND_MAIL(int cnt, char* outList);
void CGIIN(int cnt, char* list);

/* ---- wiggle -------------------------------------------------------------------
 *
 * Never returns. Makes P0.13, P0.15 and P0.16 (board pins 10, 15, 14)
 * outputs and toggles them together as fast as the loop runs, high first if
 * mb_accum is odd, low first if even. The interrupt mask stays as it is. */
int wiggle(void);

/* ---- Numbers ----------------------------------------------------------------
 *
 * Lenient parser: '$' switches to hexadecimal and '-' makes the result
 * negative, anywhere in the string; other characters are skipped until the
 * first digit and end the number after it. Starts in hexadecimal when the
 * low eight bits of `useHex` are non-zero. 32-bit arithmetic, wrapping. A
 * string without digits gives 0; "0x1F" gives 0 (x is no prefix). */
int32_t do_str2num(const char* str, unsigned int useHex);

/* Value of one hexadecimal digit from the low eight bits of `c`: codes up to
 * '9' give c - '0', higher ones (c AND 0x4F) - 0x37, so A-F and a-f give
 * 10-15. No validation: other characters give whatever the formulas do. */
int hexdigit(unsigned int c);

#ifdef __cplusplus
}
#endif

/* Statement families, one header each. */
#include "serial.h"
#include "shift.h"
#include "spi.h"

#endif /* FIRMWARE_HWLIB_H */
