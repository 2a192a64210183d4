/* A program whose known worst case cannot fit the System stack: the build
 * must refuse it. */
#include "board.h"

static void fill(volatile char* buffer, int n) {
  for (int i = 0; i < n; ++i) buffer[i] = (char)i;
}

int main(void) {
  volatile char buffer[7000];
  init_velmora();
  fill(buffer, (int)sizeof buffer);
  printf("%d\n", buffer[6999]);
  for (;;) {
  }
}
