/* Calls malloc, which the board does not have: the build must fail and say
 * what to use instead. Including <stdlib.h> alone is fine. */
#include <stdlib.h>

#include "board.h"

int main(void) {
  init_velmora();
  char* buffer = malloc(64);
  buffer[0] = 'x';
  printf("%c\n", buffer[0]);
  for (;;) {
  }
}
