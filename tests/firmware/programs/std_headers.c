/* A program of one's own that reaches for the standard C headers and uses
 * what the board has of them: fixed-width integers and bool, the string and
 * memory routines, abs and atoi, the character classes, and printf through
 * stdio.h. It prints one line per header. */
#include <ctype.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "board.h"

static volatile int minus_five = -5; /* read at run time: nothing folds away */

int main(void) {
  init_velmora();
  uint8_t wrapped = (uint8_t)(250 + 10);
  int64_t wide = (int64_t)INT32_MAX * 4;
  bool ready = wrapped == 4 && wide > INT32_MAX;
  printf("stdint %u %d, stdbool %d\n", wrapped, (int)(wide / 1000000), ready);

  char text[32];
  strcpy(text, "motor");
  strcat(text, " on");
  char copy[32];
  memset(copy, '#', sizeof copy);
  memcpy(copy, text, strlen(text) + 1);
  printf("string \"%s\" %u %d %c\n", copy, (unsigned)strlen(copy), memcmp(copy, text, 9), copy[10]);

  printf("stdlib %d %d %d %d\n", abs(minus_five), atoi("42"), atoi(" -17"), atoi("7 apples"));

  const char* sample = "a1 Z?";
  printf("ctype");
  for (const char* p = sample; *p != '\0'; ++p)
    printf(" %c%d%d%d%d%d", toupper(*p), isalpha(*p), isdigit(*p), isspace(*p), ispunct(*p),
           isxdigit(*p));
  printf(" %d\n", isalpha(-1));
  for (;;) {
  }
}
