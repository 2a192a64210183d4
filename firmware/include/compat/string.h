/* <string.h> for programs on the board: what the board runtime has, and a
 * clear build error naming the replacement for what it has not.
 *
 * Works: memcpy, memmove, memset, memcmp (the runtime's, byte at a time),
 * strlen, and strcpy and strcat (the runtime's STRCPY and STRCAT; both
 * return `dst` as the standard ones do). No pointer or size is checked.
 *
 * Missing: calling one of the routines declared at the end stops the build
 * with a message that says what to use instead. Including this header costs
 * nothing; only a call fails. */
#ifndef FIRMWARE_COMPAT_STRING_H
#define FIRMWARE_COMPAT_STRING_H

#include <stddef.h>

#include "velmora.h"

#ifdef __cplusplus
extern "C" {
#endif

void* memcpy(void* dest, const void* src, size_t n);
void* memmove(void* dest, const void* src, size_t n);
void* memset(void* dest, int c, size_t n);
int memcmp(const void* a, const void* b, size_t n);

static inline size_t strlen(const char* s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

static inline char* strcpy(char* dst, const char* src) {
  STRCPY(dst, src);
  return dst;
}

static inline char* strcat(char* dst, const char* src) {
  STRCAT(dst, src);
  return dst;
}

#define FIRMWARE_COMPARE_WITH                                                               \
  "use STRCMP(a, b) (case matters) or STRCMPI(a, b) (a-z = A-Z) from board.h: both answer " \
  "0 for equal and 1 for different, never an order"

int strcmp(const char* a, const char* b)
    __attribute__((error("strcmp is not on this board: " FIRMWARE_COMPARE_WITH)));
int strncmp(const char* a, const char* b, size_t n) __attribute__((error(
    "strncmp is not on this board: STRNCMPI(a, b, n) from board.h compares up to n characters, "
    "a-z = A-Z, and answers 0 for equal (also when one string is a prefix of the other), 1 "
    "for different")));
int strcasecmp(const char* a, const char* b)
    __attribute__((error("strcasecmp is not on this board: " FIRMWARE_COMPARE_WITH)));
char* strncpy(char* dst, const char* src, size_t n) __attribute__((
    error("strncpy is not on this board: check strlen(src) < the size of dst, then strcpy")));
char* strncat(char* dst, const char* src, size_t n) __attribute__((
    error("strncat is not on this board: check strlen(dst) + strlen(src) < the size of dst, then "
          "strcat")));
char* strchr(const char* s, int c) __attribute__((
    error("strchr is not on this board: walk the string with a loop, `for (p = s; *p; ++p)`")));
char* strrchr(const char* s, int c) __attribute__((
    error("strrchr is not on this board: walk the string with a loop, `for (p = s; *p; ++p)`")));
char* strstr(const char* s, const char* part) __attribute__((
    error("strstr is not on this board: compare at each position with STRNCMPI(s + i, part, "
          "strlen(part)) from board.h (it ignores the case of a-z)")));
char* strtok(char* s, const char* separators) __attribute__((
    error("strtok is not on this board: walk the string with a loop and store a '\\0' where "
          "each part ends")));
char* strdup(const char* s) __attribute__((
    error("strdup is not on this board: there is no heap; copy into an array with strcpy")));
void* memchr(const void* s, int c, size_t n)
    __attribute__((error("memchr is not on this board: walk the bytes with a loop")));

#undef FIRMWARE_COMPARE_WITH

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_COMPAT_STRING_H */
