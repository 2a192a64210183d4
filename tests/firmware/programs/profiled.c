/* A program whose paths are known, for the profile and coverage tests:
 * `step` runs 7 x 5 times from the loop in `inner` (a multiply by small
 * numbers, which the multiplier ends early), `inner` 7 times from
 * main, `never_called` never (the branch to it goes one way only), and then
 * main waits for a key, a wait the simulator fast-forwards. Each line a test
 * counts is marked with its name. */
#include "board.h"

static volatile int zero; /* read at run time: the branch stays */
static volatile int sink;
static volatile int factor = 3;

__attribute__((noinline)) static int step(int x) {
  return x * factor + sink; /* step-body */
}

__attribute__((noinline)) static int inner(int n) {
  int total = 0;
  for (int i = 0; i < n; ++i) {
    total += step(i); /* inner-body */
  }
  return total;
}

__attribute__((noinline)) static void never_called(void) {
  sink = 99;                 /* never-1 */
  printf("never printed\n"); /* never-2 */
}

int main(void) {
  init_velmora();
  int total = 0;
  for (int round = 0; round < 7; ++round) {
    total += inner(5); /* main-body */
  }
  if (zero) { /* one-way */
    never_called();
  }
  printf("total %d\n", total);
  while (uart0Getch() != 'q') {
  }
  printf("done\n");
  for (;;) {
  }
}
