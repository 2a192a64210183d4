/* I2C bus master on any two board pins, bit-banged through the GPIO
 * registers.
 *
 * The lines are open-drain: each output latch is set low once (IOCLR, at the
 * start of i2c_start) and a line is then moved through its IODIR bit only,
 * set = pulled low, clear = released to the bus pull-up. IOSET is never
 * written for an I2C line. The master is the only clock source and never
 * reads SCL back during a transfer, so a slave's clock stretching is not
 * waited for. Interrupts stay enabled; one only lengthens the bus phase in
 * progress.
 *
 * Bad pins: if either board pin number lies outside 0..23 the statement
 * touches no register at all (not even the latches), I2COUT answers 0 and
 * I2CIN stores nothing. (Run with a mask of 0, the protocol would read
 * "acknowledged" from a line that does not exist and report success.)
 *
 * After every statement both lines are released with their latches low. */
#ifndef FIRMWARE_HWLIB_I2C_H
#define FIRMWARE_HWLIB_I2C_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Stall length: 0 (the default) = no stall, the bus runs as fast as the
 * IODIR read-modify-writes; n > 0 = n + 1 decrements of `scratch` per stall.
 * The library only reads it. */
extern uint8_t I2Cdelay;

/* START, `addr` with bit 0 cleared, then each byte of the list (cnt & 0xFF
 * bytes), then STOP. Answers 1 when the address and every byte were
 * acknowledged, 0 at the first that was not (later bytes are not sent). A
 * count of 0 sends the address alone: a presence probe. */
int I2COUT(int sda_pin, int scl_pin, int addr, int cnt, char* list);

/* START; then, unless opt1 is -1, a write phase: `addr` with bit 0 cleared,
 * opt1, and each of opt2..opt5 that is not -1 (only the exact value -1 is
 * absent; others are sent as their low 8 bits), followed by a repeated
 * START. Then `addr` with bit 0 set and the read: bytes are stored with
 * saveList, each answered ACK while more are wanted and NACK on the last;
 * STOP. A count of 0 still reads and stores one byte (NACKed): give the list
 * room for one. Any byte not acknowledged ends the statement with a STOP
 * and nothing stored; there is no result, and unreceived list bytes keep
 * their contents. */
void I2CIN(int sda_pin, int scl_pin, int addr, int opt1, int opt2, int opt3, int opt4, int opt5,
           int cnt, char* list);

/* ---- Bus routines of the statements, on pin masks (not pin numbers). ---- */

/* Releases both lines, sets both latches low, then tries for up to
 * 100,000 us on the microsecond clock: wait for both lines high, pull SDA
 * low, and if SCL still reads high with SDA low, pull SCL low (the START).
 * Otherwise release both and try again. When the budget runs out it
 * returns with both lines released and no START made, and says nothing. */
void i2c_start(uint32_t sda_pin, uint32_t scl_pin);

/* With SCL low: SDA low, stall, SCL released, stall, SDA released. */
void i2c_stop(uint32_t sda_pin, uint32_t scl_pin);

/* Eight bits of `value`, most significant first, then the acknowledge
 * clock. Answers 1 when SDA read low (ACK), 0 otherwise. Leaves SCL low and
 * SDA released. */
uint8_t i2c_shift(uint32_t sda_pin, uint32_t scl_pin, uint8_t value);

/* One bit delay: nothing when I2Cdelay is 0 (scratch untouched), else
 * scratch = I2Cdelay counted down to -1. */
void i2c_stall(void);

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_HWLIB_I2C_H */
