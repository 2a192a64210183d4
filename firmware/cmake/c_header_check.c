/* Compiles the public headers as C11, in every build: programs in C include
 * them too. Not linked into anything. */
#include "board.h"

uint32_t c_header_check(void);
uint32_t c_header_check(void) {
  return pin_mask(10) | (uint32_t)MODE_SYS;
}
