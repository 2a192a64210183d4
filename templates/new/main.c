/* A program of one's own, as `make new` writes it: the LED on board pin 0
 * follows the button on board pin 1, lit while the button is held (the
 * button pulls the pin low). Build it and run its scenario:
 *   make program SRC=DIR/main.c
 *   build/sim/lpc2103-sim --scenario DIR/scenario.toml */
#include "board.h"

#define LED 0
#define BUTTON 1

int main(void) {
  init_velmora(); /* first, always: clocks, console, time base, IRQ on */
  printf("ready: hold the button on board pin %d to light board pin %d\n", BUTTON, LED);
  INPUT(BUTTON);
  LOW(LED);
  for (;;) {
    if (IN(BUTTON))
      LOW(LED); /* released: the pull-up holds the pin high */
    else
      HIGH(LED);
    WAIT(1);
  }
}
