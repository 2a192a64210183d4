/* Tones and software PWM on any board pin. Both statements mask IRQ for
 * their whole duration (console bytes wait in the UART's FIFO meanwhile),
 * make the pin an output while they run and an input again afterwards. The
 * duration, in milliseconds, is measured on the microsecond clock; a duration
 * of 0 or below plays nothing (the pin is made an output and released at
 * once). The step of the PWM is one countdown of the volatile cell
 * `scratch`, so the PWM rate and the pitch follow the processor's speed. */
#ifndef FIRMWARE_HWLIB_TONES_H
#define FIRMWARE_HWLIB_TONES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 127 x sin(2 pi i / 256) rounded, i = 0..255 (read-only, in flash). */
extern const int8_t sin_tbl[256];

/* Holds `pin` at duty (duty AND 0xFF)/256 for `duration` ms: 0 is a steady
 * low, 255 a steady high, anything between runs whole periods of 256
 * countdown steps, `duty` of them high, so the statement may end up to one
 * period after the duration. The output latch is left high, or low for a
 * duty of 0. */
void PWM(int pin, int duty, int duration);

/* Plays a sine tone of `freq1` Hz, or the sum of `freq1` and `freq2` Hz when
 * `freq2` is above 0, on `pin` for `duration` ms, synthesised from sin_tbl:
 * each sample is a frame of 34 countdown steps that is high for a part of
 * it in proportion to the wave. A `freq1` of 0 or below is taken as 1 Hz; a
 * frequency so high that its period would fall below 18 frames (fewer than
 * two samples a cycle) plays at that highest pitch instead. The output latch
 * is left high. */
void FREQOUT(int pin, int duration, int freq1, int freq2);

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_HWLIB_TONES_H */
