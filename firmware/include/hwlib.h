/* Hardware statement library (ARM-state code): every statement family's
 * public header, one per family under hwlib/.
 *
 * Statements run in the foreground only: they share single global cells and
 * are not re-entrant; never call them from an interrupt body.
 *
 * Board pins are numbered 0..23 and looked up with pin_mask() (velmora.h);
 * a number outside 0..23 gives the mask 0, so the statement touches no pin.
 *
 * Time base: Timer0's counter T0TC counts microseconds (32 bits, wrapping
 * after about 71.6 minutes). Every timed statement busy-polls it, comparing
 * the unsigned difference from a start reading with its limit, so the wrap
 * does not disturb any interval shorter than 2^32 us.
 *
 * A new family adds its header under hwlib/ and one include line below. */
#ifndef FIRMWARE_HWLIB_H
#define FIRMWARE_HWLIB_H

#include "hwlib/analog.h"  /* configAD, AD */
#include "hwlib/cells.h"   /* shared working cells */
#include "hwlib/hwpwm.h"   /* HWPWM */
#include "hwlib/i2c.h"     /* I2COUT, I2CIN */
#include "hwlib/lists.h"   /* byte lists */
#include "hwlib/monitor.h" /* memory monitor */
#include "hwlib/network.h" /* network statements (none on this board) */
#include "hwlib/onewire.h" /* OWOUT, OWIN */
#include "hwlib/pins.h"    /* HIGH, LOW, TOGGLE, INPUT, IN */
#include "hwlib/pulses.h"  /* RCTIME, PULSIN, PULSOUT, COUNT */
#include "hwlib/serial.h"  /* software serial */
#include "hwlib/shift.h"   /* shift registers */
#include "hwlib/sleep.h"   /* SLEEP, count_the_days */
#include "hwlib/spi.h"     /* SPI */
#include "hwlib/str2num.h" /* number parsing */
#include "hwlib/tones.h"   /* PWM, FREQOUT */
#include "hwlib/wait.h"    /* WAIT */
#include "hwlib/wiggle.h"  /* wiggle */

#endif /* FIRMWARE_HWLIB_H */
