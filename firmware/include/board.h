/* Everything a program on the board can call: include this one header.
 *
 *   isr.h      interrupt masking (disableIRQ/restoreIRQ), processor modes
 *   velmora.h  board initialisation, console port, strings, division, pins
 *   printf.h   putchar, puts, printf, sprintf
 *   hwlib.h    hardware statements, one header per family under hwlib/
 *   wrflash.h  WriteFlash: a RAM block into the chip's own flash
 *
 * A program provides `int main(void)`, which must call init_velmora() first
 * and never return (see examples/). */
#ifndef FIRMWARE_BOARD_H
#define FIRMWARE_BOARD_H

#include "hwlib.h"
#include "isr.h"
#include "printf.h"
#include "velmora.h"
#include "wrflash.h"

/* The program's entry, called by the start-up code in System mode, Thumb
 * state, IRQ and FIQ masked. It must never return. */
int main(void);

#endif /* FIRMWARE_BOARD_H */
