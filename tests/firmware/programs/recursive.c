/* A program whose stack depth the check cannot know (recursion): it builds,
 * with a warning that says what was assumed. */
#include "board.h"

static volatile int depth = 10;

static int fibonacci(int n) {
  return n < 2 ? n : fibonacci(n - 1) + fibonacci(n - 2);
}

int main(void) {
  init_velmora();
  printf("%d\n", fibonacci(depth));
  for (;;) {
  }
}
