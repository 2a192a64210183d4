/* wiggle: a quick check of the pins and of the processor's speed. */
#ifndef FIRMWARE_HWLIB_WIGGLE_H
#define FIRMWARE_HWLIB_WIGGLE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Never returns. Makes P0.13, P0.15 and P0.16 (board pins 10, 15, 14)
 * outputs and toggles them together as fast as the loop runs, high first if
 * mb_accum is odd, low first if even. The interrupt mask stays as it is. */
int wiggle(void);

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_HWLIB_WIGGLE_H */
