/* <stdlib.h> for programs on the board: what the board has, and a clear
 * build error naming the replacement for what it has not.
 *
 * Works: abs, labs, and atoi on the library's number parser do_str2num
 * (hwlib/str2num.h). That parser is lenient where the standard atoi stops:
 * it skips anything before the first digit ("x=42" gives 42), a '-'
 * anywhere makes the number negative ("12-3" gives -123) and a '$'
 * switches to hexadecimal ("$1F" gives 31). For "42", " -17" or "7 apples"
 * both give the same. No overflow check: 32-bit arithmetic wraps.
 *
 * Missing: calling one of the routines declared at the end stops the build
 * with a message that says what to use instead (there is no heap, no
 * floating-point conversion, and a program never ends). Including this
 * header costs nothing; only a call fails. A program that brings its own
 * malloc, say, declares it itself instead of including this header. */
#ifndef FIRMWARE_COMPAT_STDLIB_H
#define FIRMWARE_COMPAT_STDLIB_H

#include <stddef.h>

#include "hwlib/str2num.h"

#ifdef __cplusplus
extern "C" {
#endif

static inline int abs(int x) {
  return x < 0 ? -x : x;
}

static inline long labs(long x) {
  return x < 0 ? -x : x;
}

static inline int atoi(const char* text) {
  return do_str2num(text, 0);
}

#define FIRMWARE_NO_HEAP(name)                                                    \
#name                                                                           \
      " is not on this board: there is no heap; use a global or static array of " \
      "the largest size you need"

void* malloc(size_t size) __attribute__((error(FIRMWARE_NO_HEAP(malloc))));
void* calloc(size_t count, size_t size) __attribute__((error(FIRMWARE_NO_HEAP(calloc))));
void* realloc(void* p, size_t size) __attribute__((error(FIRMWARE_NO_HEAP(realloc))));
void free(void* p) __attribute__((error(FIRMWARE_NO_HEAP(free))));

#define FIRMWARE_NO_FLOAT_TEXT(name)                                                   \
#name                                                                                \
      " is not on this board: there is no floating-point conversion; read an integer " \
      "with atoi in a smaller unit (millivolts, not volts) and compute in that"

double atof(const char* text) __attribute__((error(FIRMWARE_NO_FLOAT_TEXT(atof))));
double strtod(const char* text, char** end) __attribute__((error(FIRMWARE_NO_FLOAT_TEXT(strtod))));
float strtof(const char* text, char** end) __attribute__((error(FIRMWARE_NO_FLOAT_TEXT(strtof))));

#define FIRMWARE_USE_STR2NUM(name)                                                     \
#name                                                                                \
      " is not on this board: use atoi(text), or do_str2num(text, 1) for hexadecimal " \
      "(board.h; it returns no end pointer)"

long strtol(const char* text, char** end, int base)
    __attribute__((error(FIRMWARE_USE_STR2NUM(strtol))));
unsigned long strtoul(const char* text, char** end, int base)
    __attribute__((error(FIRMWARE_USE_STR2NUM(strtoul))));

#define FIRMWARE_NEVER_ENDS(name)                                                  \
#name                                                                            \
      " is not on this board: a program never ends; stay in main's loop, or stop " \
      "with `for (;;) {}`"

void exit(int status) __attribute__((error(FIRMWARE_NEVER_ENDS(exit))));
void abort(void) __attribute__((error(FIRMWARE_NEVER_ENDS(abort))));

int rand(void) __attribute__((
    error("rand is not on this board: write a small generator of your own, e.g. "
          "`seed = seed * 1103515245u + 12345u`, seeded from when a key was pressed")));
void srand(unsigned seed) __attribute__((error("srand is not on this board: see rand")));

#undef FIRMWARE_NO_HEAP
#undef FIRMWARE_NO_FLOAT_TEXT
#undef FIRMWARE_USE_STR2NUM
#undef FIRMWARE_NEVER_ENDS

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_COMPAT_STDLIB_H */
