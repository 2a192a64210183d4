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
 * no part of the destination was programmed since, so consecutive blocks
 * into one sector keep each other. P0.15's latch is high during each
 * boot-ROM command (the pin shows it if the program made it an output). The
 * boot ROM runs at the 20 MHz oscillator (the PLL is disconnected, so the
 * peripherals run at a third of their rate meanwhile: the console's bit rate
 * too); IRQ is masked from before the first 1,000,000-count delay to after
 * the second, and put back as the caller had it. Returns the boot ROM's
 * status of the last command (0 = success), or -1 at once, touching
 * nothing, for any other chip type.
 *
 * Decisions where the plain sequence would lose data:
 *  - a block the copy command would refuse is refused before any prepare or
 *    erase, so the sector keeps every block it holds. Checked in the boot
 *    ROM's order, with the copy's status: source not word-aligned (2),
 *    destination not 256-byte aligned (3), source not all in the chip's RAM
 *    (4), destination not all in its user flash (5), a byte count other
 *    than 256/512/1024/4096 (6), a block running out of its sector, the only
 *    one prepared (9). Such a call returns at once with the status, also
 *    left in results word 0; word 3, sector_erased, IRQ and the PLL are not
 *    touched and no command runs. The chips' memory: 2103 32 KB flash and
 *    8 KB RAM; 2106 120 KB user flash (the boot block takes the top 8 KB)
 *    and 64 KB RAM; 2138 500 KB user flash (boot block in the top 12 KB) and
 *    32 KB RAM, RAM from 0x40000000. A destination beyond the user flash
 *    goes on to the first prepare, which refuses its sector (7, word 3 0xAA);
 *  - whether a block can be programmed without an erase is not a question
 *    of bits. Each 16-byte flash line carries a hidden ECC byte that only an
 *    erase restores, so a line takes one programming between erases, even
 *    one that only clears bits ((old & new) == new) and even one programmed
 *    with 0xFF bytes, which still reads blank. WriteFlash therefore keeps a
 *    record of the 256-byte blocks its copies programmed in the last erased
 *    sector (cleared with each erase, and with sector_erased on every start
 *    of the program) and reads the destination too, for flash programmed by
 *    other means; it erases when the destination was programmed by either
 *    account. A repeat write of the same setting so erases the sector again;
 *    the rest of the sector is lost with the erase, as when another sector
 *    is written in between;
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
