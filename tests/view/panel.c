/* A control panel for the view's browser tests: an LED on board pin 0 that
 * blinks (200 ms lit, 200 ms dark), a button from board pin 1 to ground
 * (pull-up) whose presses and releases are printed, and a pot on board
 * pin 16 (AD0.0) whose reading is printed whenever it moves by more than a
 * few steps. */
#include "board.h"

#define LED 0
#define BUTTON 1
#define POT_CHANNEL 0
#define POLL_MS 10
#define BLINK_POLLS 20
#define AD_STEP 8

int main(void) {
  init_velmora();
  INPUT(BUTTON);
  printf("panel: ready\n");
  int was_up = 1;
  int last_ad = -100;
  for (int polls = 0;; ++polls) {
    const int up = IN(BUTTON);
    if (up != was_up) printf("button: %s\n", up ? "released" : "pressed");
    was_up = up;
    const int ad = AD(POT_CHANNEL) >> 6;
    if (ad > last_ad + AD_STEP || ad < last_ad - AD_STEP) {
      printf("AD: %d\n", ad);
      last_ad = ad;
    }
    if (polls % BLINK_POLLS == 0) TOGGLE(LED);
    WAIT(POLL_MS);
  }
}
