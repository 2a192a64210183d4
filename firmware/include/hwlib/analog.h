/* Analog input: the chip's 10-bit converter on board pins 16..23
 * (channels 0..7). The board initialisation already puts all eight pins in
 * their analog function, so AD works without configAD. Foreground only;
 * interrupts stay enabled. */
#ifndef FIRMWARE_HWLIB_ANALOG_H
#define FIRMWARE_HWLIB_ANALOG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Per channel, the pin-function field of its pin set to 11 (analog input):
 * channels 3, 4, 5 in PINSEL0, the others in PINSEL1 (read-only, in flash). */
extern const int32_t adPinMap[8];

/* Switches channel `channel`'s pin to its analog input by ORing its
 * adPinMap mask into its pin-select register; never clears a bit, so it
 * cannot give the pin back to GPIO. A channel outside 0..7 does nothing. */
void configAD(int channel);

/* What AD answers for a channel outside 0..7: no reading can be negative. */
#define AD_BAD_CHANNEL (-1)

/* Converts channel `channel` once (converter clock 3 MHz, 11 clocks, about
 * 3.7 us) and returns the data register's low 16 bits: the 10-bit result in
 * bits 15..6, so 0 V reads below 64 and the reference 65472 (0xFFC0). Waits
 * for the conversion without a time-out. A channel outside 0..7 returns
 * AD_BAD_CHANNEL at once without touching the converter (its channel bit
 * would select no input and the wait would never end). */
int AD(int channel);

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_HWLIB_ANALOG_H */
