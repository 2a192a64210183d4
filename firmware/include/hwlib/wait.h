/* Millisecond wait on the microsecond clock. */
#ifndef FIRMWARE_HWLIB_WAIT_H
#define FIRMWARE_HWLIB_WAIT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Busy-waits `time` milliseconds on the microsecond clock, interrupts
 * enabled. Takes the start reading first; 0 or a negative count then returns
 * at once. Up to 4,200,000 ms (70 minutes) it waits for one deadline;
 * beyond that it steps 1000 us deadlines from the start reading, so polling
 * delays never add up and the wait spans any number of counter wraps. Lasts
 * at least time x 1000 - 1 us, plus the poll's latency. */
void WAIT(int time);

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_HWLIB_WAIT_H */
