/* In-application flash writing (ARM-state code): a block of RAM into the
 * chip's own flash, through the boot ROM's programming entry (0x7FFFFFF1),
 * with the PLL off and IRQ masked for the whole call. */
#ifndef FIRMWARE_WRFLASH_H
#define FIRMWARE_WRFLASH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The boot ROM's result block: word 0 the status of each command (0 =
 * success); word 3 names the step of the last failure: 0xAA first prepare,
 * 0xBB erase, 0xCC second prepare (never cleared). */
extern uint32_t results[4];

/* Sector of the last call that reached its final prepare (erased then or
 * before); 0xFF: none since reset. */
extern uint8_t sector_erased;

/* Writes `size` bytes from RAM at `data` to flash at `flash_addr`, for chip
 * type `cpu_type` 2103 (4 KB sectors), 2106 (8 KB) or 2138 (4 KB below
 * 0x8000, 32 KB up to 0x78000, 4 KB from there). The sector holding
 * `flash_addr` is prepared, erased and prepared again, then the block is
 * copied; the erase is skipped when that sector was the last one erased and
 * the destination is still blank, so consecutive blocks into one sector
 * keep each other. P0.15's latch is high during each boot-ROM command (the
 * pin shows it if the program made it an output). The boot ROM runs at the
 * 20 MHz oscillator (the PLL is disconnected, so the peripherals run at a
 * third of their rate meanwhile: the console's bit rate too); IRQ is masked
 * from before the first 1,000,000-count delay to after the second, and put
 * back as the caller had it. Returns the boot ROM's status of the last
 * command (0 = success; the boot ROM checks addresses, alignment, the byte
 * count 256/512/1024/4096 and sector states), or -1 at once, touching
 * nothing, for any other chip type.
 *
 * Decisions where the plain sequence would lose data:
 *  - a repeat write into the last erased sector whose destination is not
 *    blank any more (the same setting stored twice) erases the sector again:
 *    programming can only clear bits, so writing over old data would store
 *    a mix of both and report success. The rest of the sector is lost with
 *    the erase, as when another sector is written in between;
 *  - the sector number is not cut to 8 bits: an address beyond the chip's
 *    sectors reaches the boot ROM as a sector it refuses (status 7, results
 *    word 3 0xAA) instead of aliasing onto, and erasing, a low sector. */
int WriteFlash(uint32_t flash_addr, uint32_t data, uint32_t size, int cpu_type);

/* Enables the PLL, waits for lock (no time-out) and connects it: 60 MHz as
 * the board initialisation configured it. */
void start_pll(void);

/* Disconnects and disables the PLL: the processor runs at 20 MHz. */
void stop_pll(void);

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_WRFLASH_H */
