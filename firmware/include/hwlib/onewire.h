/* 1-Wire bus master on any one board pin, timed by the microsecond clock.
 *
 * The line is open-drain: its output latch is set low (IOCLR) by ow_reset
 * and the line is then moved through its IODIR bit only, set = pulled low,
 * clear = released to the bus pull-up. IOSET is never written. Bytes go
 * least significant bit first both ways. Each statement masks IRQ from
 * before its reset pulse to after its last byte (at least 1,010 + 800 x n us
 * for n bytes) and puts the mask back as it was; console input waits in the
 * UART's FIFO meanwhile.
 *
 * Bad pin: a board pin number outside 0..23 makes the statement touch no
 * register and leave the IRQ mask alone: OWOUT answers 0 (no presence) and
 * OWIN stores nothing. (With a mask of 0 the line would read low at every
 * sample: a "presence" and 0x00 bytes from a device that does not exist.)
 *
 * No device: OWOUT answers 0, and OWIN reads 0xFF bytes. A line held low:
 * presence is reported and OWIN reads 0x00 bytes; every wait is bounded. */
#ifndef FIRMWARE_HWLIB_ONEWIRE_H
#define FIRMWARE_HWLIB_ONEWIRE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reset pulse, then each byte of the list (cnt & 0xFF bytes), sent whether
 * or not a device answered. Answers 1 when the reset saw a presence pulse,
 * else 0. A count of 0 is a presence probe. */
int OWOUT(int pin, int cnt, char* list);

/* Reset pulse (its result unused), then each of out1..out6 that is 0 or
 * more (low 8 bits; any negative value is absent and skipped alone), then
 * read slots: bytes stored with saveList until the list is full. A count of
 * 0 still reads and stores one byte: give the list room for one. No CRC is
 * checked; there is no result. */
void OWIN(int pin, int out1, int out2, int out3, int out4, int out5, int out6, int cnt, char* list);

/* ---- Line routines of the statements, on a pin mask; call with IRQ
 * masked. ---- */

/* Sets the latch low, 10 us released, 500 us low, then looks for a presence
 * pulse (from 15 us after the release, for up to 60 us, then samples 20 us
 * later) and returns 500 us after the release: 1 = presence, 0 = none. At
 * least 1,010 us. */
uint8_t ow_reset(uint32_t setclr);

/* Eight 100 us write slots, bit 0 first: a 1 is about 5 us low, a 0 90 us
 * low. Expects the latch low, as ow_reset leaves it. */
void ow_sendbyte(uint32_t setclr, int data);

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_HWLIB_ONEWIRE_H */
