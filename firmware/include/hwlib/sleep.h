/* Sleeping on the real-time clock, and the RTC's day of year and weekday. */
#ifndef FIRMWARE_HWLIB_SLEEP_H
#define FIRMWARE_HWLIB_SLEEP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Lengths of January to November in a common year (in flash). */
extern const uint8_t day_cnt[11];

/* Idles the processor until the RTC alarm `sleepSec` + 1 ticks of the
 * seconds counter ahead: the sleep lasts more than `sleepSec` seconds and at
 * most `sleepSec` + 1. Waits 1 ms first, stops the microsecond clock for the
 * sleep (it does not count the time asleep), disables the console's receive
 * interrupt while asleep (keys wait in the UART's 16-byte FIFO and reach the
 * ring at the wake-up), and afterwards leaves P0.13, P0.15 and P0.16 (board
 * pins 10, 15, 14) low outputs. The alarm compares seconds, minutes, hours,
 * day of year and year (the mask the board initialisation sets).
 *
 * Decisions on what the routine is not told:
 *  - a negative `sleepSec` returns at once and touches nothing, as WAIT does
 *    with a negative count;
 *  - an alarm the counters can never reach returns at once after the 1 ms
 *    wait, with the microsecond clock running and nothing else changed: a
 *    sleep whose day falls beyond the year after the current one (a year or
 *    more), a time that is no real time of a real day (SEC, MIN, HOUR out of
 *    range, DOY 0 or beyond its year), or an RTC whose clock is switched off;
 *  - the time is read field by field (SEC, MIN, HOUR, DOY, YEAR); if the
 *    seconds counter ticks before the alarm is written, the reading may be
 *    torn across a roll-over or the alarm already passed, so it is read and
 *    armed again until SEC reads the same after arming;
 *  - a stale alarm flag is cleared before arming, so only this alarm wakes;
 *  - the Idle request is made with IRQ masked, and only while the RTC channel
 *    is still enabled: an alarm that comes before it (SLEEP(0) on the edge of
 *    a tick) is taken right after instead of leaving the board idle for ever;
 *  - called with IRQ masked, it still wakes at the alarm (Idle ends on the
 *    VIC's request whatever the mask) and runs doRTCStuff itself.
 * Foreground only, IRQ unmasked as after init_velmora. */
void SLEEP(int sleepSec);

/* Day of year and weekday (0 = Sunday) from the RTC's DOM, MONTH and YEAR,
 * stored into DOY and DOW. Day 1 of 2006 is a Sunday; a year is a leap year
 * when divisible by 4 (right for 2001 to 2099); years before 2006 count as
 * 2006 for the weekday. A MONTH outside 1..12 counts as the nearest valid
 * month (0 as January, 13..15 as December), so day_cnt is never read beyond
 * its end; the weekday is always 0..6, also for a DOM of 0. */
void count_the_days(void);

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_HWLIB_SLEEP_H */
