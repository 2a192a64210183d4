/* <stdio.h> for programs on the board: the console's text output
 * (printf.h), and a clear build error naming the replacement for what it
 * has not.
 *
 * Works: printf, sprintf, putchar and puts on the console (UART0). Two
 * differences from a desktop C library: puts adds no newline (write
 * puts("text\n")), and printf knows %d %u %x %X %c %s and %% only: there
 * is no floating point (%f prints nothing; print a scaled integer instead,
 * printf("%d.%02d V", mv / 1000, (mv % 1000) / 10)) and no length modifier
 * (%ld prints "d"; int and long are both 32 bits, so %d prints a long).
 * Reading: uart0Getch() (board.h) answers the next key, or -1 at once. */
#ifndef FIRMWARE_COMPAT_STDIO_H
#define FIRMWARE_COMPAT_STDIO_H

#include <stddef.h>

#include "printf.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FIRMWARE_READ_KEYS(name)                                                         \
#name                                                                                  \
      " is not on this board: read keys with uart0Getch() (board.h), which answers the " \
      "next key or -1 at once"

int getchar(void) __attribute__((error(FIRMWARE_READ_KEYS(getchar))));
int scanf(const char* format, ...) __attribute__((error(FIRMWARE_READ_KEYS(scanf))));
char* gets(char* s) __attribute__((error(FIRMWARE_READ_KEYS(gets))));
int snprintf(char* out, size_t size, const char* format, ...) __attribute__((
    error("snprintf is not on this board: use sprintf into an array large enough for the "
          "longest text")));

#undef FIRMWARE_READ_KEYS

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_COMPAT_STDIO_H */
