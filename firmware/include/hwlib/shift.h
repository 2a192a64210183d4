/* Shift registers: clocked transfers of words of up to 32 bits on any two
 * board pins, a data pin and a clock pin (statement library, ARM state).
 *
 * Both lines move through IOSET/IOCLR with no delays, so the clock runs as
 * fast as the processor writes the registers. The clock rests low; a pulse is
 * a write of the clock mask to IOSET followed at once by one to IOCLR.
 * Interrupts stay enabled: every edge is the statement's own, so an interrupt
 * only lengthens the phase in progress.
 *
 * `list` holds one 32-bit word per transfer; `cnt` is cut to its low eight
 * bits (0..255 words). Bits per word: `bitLength`, except that 1 means 8;
 * 0 or a negative value gives a word no clock pulse at all; above 32 the
 * positions from 32 up are sent as 0 and dropped when sampled, but still get
 * their clock pulse.
 *
 * Board pins outside 0..23 have the mask 0: a bad clock pin gives no edge, a
 * bad data pin sends nothing and reads low. */
#ifndef FIRMWARE_HWLIB_SHIFT_H
#define FIRMWARE_HWLIB_SHIFT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Makes both pins low outputs (clock first), then clocks out each word.
 * mode 0: bit 0 first; any other mode: bit n-1 first. Each bit: data to
 * IOSET/IOCLR, then one pulse. Leaves the clock low and the data line at the
 * last bit sent; a count of 0 only does the set-up. */
void SHIFTOUT(int sda_pin, int scl_pin, int mode, int cnt, int* list, int bitLength);

/* Makes the clock a low output and the data pin an input, then reads `cnt`
 * words into `list`:
 *   mode 0  most significant first,  sampled before each pulse
 *   mode 1  least significant first, sampled before each pulse
 *   mode 2  most significant first,  sampled after each pulse
 *   mode 3  least significant first, sampled after each pulse
 *   other   no clock pulses; every word stored is 0
 * A count of 0 stores nothing and gives no pulse. */
void SHIFTIN(int sda_pin, int scl_pin, int mode, int cnt, int* list, int bitLength);

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_HWLIB_SHIFT_H */
