/* Hardware PWM: up to eight outputs that the timers' single-edge PWM mode
 * generates on its own, all with one period. Returns at once; the outputs run
 * until the timers are set up again. Interrupts stay enabled. */
#ifndef FIRMWARE_HWLIB_HWPWM_H
#define FIRMWARE_HWLIB_HWPWM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sets a PWM period of `cycle` microseconds and, for each of the `cnt`
 * entries of `list`, the high time in microseconds of that channel (0 to
 * `cycle`), or a negative value to give its pin back to GPIO (only if the
 * pin is in its match function; direction and latch as they were):
 *
 *   channel   0     1     2      3      4      5     6      7
 *   board pin 0     1     2      3      4      9     10     11
 *   output    MAT2.2 MAT2.1 MAT3.3 MAT3.0 MAT1.3 MAT2.0 MAT1.1 MAT1.2
 *
 * Timer2 is set up always, Timer3 when `cnt` > 2, Timer1 when `cnt` > 4;
 * every timer set up restarts its count from 0. A cycle over 65,536 us is
 * halved (and the prescaler doubled) until it fits the 16-bit timers, so a
 * high time is kept to that many us of resolution. A value of 0 is a steady
 * low, one of `cycle` a steady high, one above `cycle` a steady low: its
 * match register gets the cycle's count, as for 0, not cycle - value, which
 * is below 0 and which the 16-bit match registers of Timer2 and Timer3 would
 * take modulo 65,536, into the counter's range (70,000 on a cycle of 20,000
 * would be high for 4,464 us). "Above" is decided on the microseconds, so a
 * value that only halves to the halved cycle is low too.
 *
 * With `cnt` > 4 Timer1 counts PWM counts instead of milliseconds until the
 * next init_velmora (a fault restart included), which gives Timer1 and the
 * pins of channels 4, 6 and 7 back: the millisecond clock stops meanwhile.
 *
 * Beyond the documented set-up, each timer's prescale counter is cleared
 * with its counter: the prescaler compares for equality, and a count left
 * above the new prescale value (Timer1 coming from the millisecond clock)
 * would hold the channels for up to 286 s.
 *
 * On Timer2 and Timer3 a cycle of exactly 65,536 counts (65,536 us, or a
 * cycle that halves to it) leaves no match value the counter never reaches:
 * a value of 0, or one above the cycle, there gives a match of 65,536, which
 * is 0 in 16 bits, and so a steady high. Use 65,535 or 65,537 for such a
 * channel.
 *
 * Left open and decided here: a `cycle` of 0 or below, or a negative `cnt`,
 * does nothing at all (no timer, no pin is touched). Entries from index 8
 * on are read and ignored, however many there are. */
void HWPWM(int cycle, int cnt, const int32_t* list);

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_HWLIB_HWPWM_H */
