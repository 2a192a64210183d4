/* Compiles the public headers as C11, in every build: programs in C include
 * them too, and the standard headers of include/compat with them. Not
 * linked into anything. */
#include <ctype.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "board.h"

uint32_t c_header_check(void);
uint32_t c_header_check(void) {
  return pin_mask(10) | (uint32_t)MODE_SYS;
}
