/* Pin statements: one board pin high, low, toggled, made an input, or read,
 * by its board pin number 0..23, so that a program needs no register
 * address to blink an LED or read a switch:
 *
 *   HIGH(0); WAIT(250); LOW(0); WAIT(250);   board pin 0 (P0.9) blinks
 *   if (IN(11)) ...                          board pin 11 (P0.19) reads high
 *
 * HIGH, LOW and TOGGLE make the pin an output, INPUT makes it an input; each
 * also gives the pin to GPIO if another function had it (board pins 16..23
 * start as analog inputs, HWPWM gives its channel pins to the timers), so
 * the statement always reaches the pin. configAD or HWPWM takes a pin back.
 * The output level is set before the pin turns into an output, so a pin
 * that was an input goes straight to the new level, without a glitch at the
 * old latch value.
 *
 * A pin number outside 0..23 is looked up with pin_mask() (velmora.h), never
 * by indexing gpioPinMap: HIGH, LOW, TOGGLE and INPUT then touch no register
 * at all, and IN answers 0. Foreground only; interrupts stay as they are.
 * Tests: tests/firmware/pins_test.cpp. */
#ifndef FIRMWARE_HWLIB_PINS_H
#define FIRMWARE_HWLIB_PINS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Drives board pin `pin` high (IOSET, then IODIR): push-pull. */
void HIGH(int pin);

/* Drives board pin `pin` low (IOCLR, then IODIR): push-pull. */
void LOW(int pin);

/* Inverts the pin's output latch (read through IOSET) and makes it an
 * output: an output pin flips; an input pin starts driving the opposite of
 * what its latch held (low after board initialisation, so high). */
void TOGGLE(int pin);

/* Makes board pin `pin` an input (GPIO function, IODIR bit cleared): the
 * board or a part drives it; the output latch keeps its value for a later
 * HIGH, LOW or TOGGLE. */
void INPUT(int pin);

/* The level on board pin `pin` now: 1 high, 0 low (one IOPIN read). Changes
 * neither the direction nor the function, so it also reads back what an
 * output drives. After init_velmora every board pin is an input, but board
 * pins 16..23 are analog inputs, whose digital receiver is off: they read 0
 * until INPUT (or HIGH, LOW, TOGGLE) gives them to GPIO. */
int IN(int pin);

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_HWLIB_PINS_H */
