/* The first program: an LED on board pin 0 (P0.9, through a resistor to
 * ground) blinks once a second, and a push button from board pin 1 (P0.8)
 * to ground, with a pull-up, makes it blink four times as fast while it is
 * held. No register addresses: the pin statements (hwlib/pins.h) and WAIT
 * do it all. Runs on the simulated board as it is:
 *   build/sim/lpc2103-sim --vcd blink.vcd --trace pin0 --stop-after 3 \
 *       build/firmware/examples/blink.elf */
#include "board.h"

#define LED 0
#define BUTTON 1

int main(void) {
  init_velmora(); /* first, always: clocks, console, time base, IRQ on */
  printf("blink: board pin %d blinks; hold board pin %d low to hurry it\n", LED, BUTTON);
  INPUT(BUTTON);
  for (;;) {
    int half_period = IN(BUTTON) ? 500 : 125;
    TOGGLE(LED);
    WAIT(half_period);
  }
}
