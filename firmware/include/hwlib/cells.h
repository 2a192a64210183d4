/* Shared working cells of the statements: zero at start; nothing carries
 * over between calls except the starting phase of wiggle. */
#ifndef FIRMWARE_HWLIB_CELLS_H
#define FIRMWARE_HWLIB_CELLS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern int32_t mb_accum;         /* pin level or mask of a timing statement */
extern int32_t mb_operand;       /* duty or step count of a tone or PWM */
extern volatile int32_t scratch; /* countdown cell of the software delays */

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_HWLIB_CELLS_H */
