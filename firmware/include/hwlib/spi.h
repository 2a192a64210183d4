/* SPI bus master on any board pins, by software through the GPIO registers
 * with no delays (statement library, ARM state). Interrupts stay enabled:
 * the master makes every edge itself, so an interrupt only lengthens the
 * phase in progress.
 *
 * SPImode (initially 1) chooses, by its two low bits (the others are
 * ignored):
 *   bit 0  1: least significant bit first (sending and receiving); 0: most
 *   bit 1  1: the clock is set high before the transfer and again at its end;
 *          0: it is set low before the transfer
 * Every bit gets the same pulse whatever the mode: the clock mask to IOSET,
 * then at once to IOCLR. In the idle-high mode the first bit of SPIIN and
 * SPIBI therefore shows only a falling edge, and the end adds a rising one;
 * SPIOUT gives one extra low-high-low cycle with data out high right after
 * chip select falls.
 *
 * Chip select is active low: set high before it becomes an output, low for
 * the transfer, high at the end. A negative `cspin` means no chip select
 * (mask 0: the line is never touched); in SPIIN a negative `outpin` means no
 * data-out line (the prefix bytes still get their eight pulses). Any other
 * number outside 0..23 also has the mask 0: that line is left alone, and a
 * data-in pin outside 0..23 reads low. `out1`..`out3` send their low eight
 * bits. Afterwards chip select is high, the clock at its resting level, data
 * out at the last bit sent (high if none), and the data-in pin an input. */
#ifndef FIRMWARE_HWLIB_SPI_H
#define FIRMWARE_HWLIB_SPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern uint8_t SPImode;

/* Eight bits of `outByte` in SPImode's order: data out to IOSET/IOCLR, then
 * the clock to IOSET and IOCLR. */
void SPIshiftOut(uint32_t clkpinMask, uint32_t outpinMask, int outByte);

/* Selects the device and sends the `cnt` bytes of `list` (a count of 0
 * selects and releases it with no data pulse). Never changes the direction
 * of a data-in pin. */
void SPIOUT(int cspin, int outpin, int clkpin, int cnt, char* list);

/* Selects the device, sends each of out1, out2, out3 that is 0 or more, makes
 * the data-in pin an input again (one pin may serve both ways) and reads
 * bytes into `list`, each bit sampled before its pulse, until the list is
 * full. A count of 0 still reads one byte: give the list room for it. */
void SPIIN(int cspin, int inpin, int clkpin, int outpin, int out1, int out2, int out3, int cnt,
           char* list);

/* Selects the device and exchanges bytes: sends out1, then out2, then out3
 * for every later byte (never skipped: -1 sends 0xFF), each bit put out and
 * the incoming bit sampled before its pulse, until the list is full. A count
 * of 0 still exchanges one byte. */
void SPIBI(int cspin, int inpin, int clkpin, int outpin, int out1, int out2, int out3, int cnt,
           char* list);

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_HWLIB_SPI_H */
