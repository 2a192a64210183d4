/* Pulse timing on any board pin, in microseconds on the microsecond clock
 * (COUNT's duration in milliseconds). No statement masks interrupts: an
 * interrupt that runs while one waits for an edge makes the time it measures
 * longer by as much as the interrupt lasts. A board pin outside 0..23 has
 * the mask 0: it reads low and is never driven, so the statement runs into
 * its time-out (RCTIME, PULSIN) or counts nothing. */
#ifndef FIRMWARE_HWLIB_PULSES_H
#define FIRMWARE_HWLIB_PULSES_H

#ifdef __cplusplus
extern "C" {
#endif

/* Makes `pin` an input and times how long it stays at a level, from just
 * after the first look at it: high when `state` is 1, low for any other
 * value. Returns 1 at once when the pin is not at that level at the call, 0
 * when it is still there after 999,999 us, else the microseconds until the
 * change was seen. The level compared against is kept in mb_accum. */
int RCTIME(int pin, int state);

/* Makes `pin` an input and measures the next complete pulse: a high one for
 * a non-zero `state`, a low one for 0. A pulse already under way at the call
 * is let pass. Each of the three phases (the resting level, the leading
 * edge, the pulse itself) has its own budget of about one second; any
 * time-out, and a pulse of 1,000,000 us or more, returns 0. */
int PULSIN(int pin, int state);

/* Makes `pin` an output, inverts the level it now drives for `duration`
 * microseconds (a signed comparison: 0 or below inverts and restores at
 * once) and restores it; the pin stays an output at its first level. The
 * pulse is a few instructions shorter than `duration`, as the clock is read
 * before the level changes. */
void PULSOUT(int pin, int duration);

/* Makes `pin` an input and counts its level changes for `duration`
 * milliseconds; returns the cycles seen, (changes + 1) / 2: one edge counts
 * as a cycle. A duration of 0 or below returns 0 at once. A pulse shorter
 * than one round of the loop can be missed. */
int COUNT(int pin, int duration);

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_HWLIB_PULSES_H */
