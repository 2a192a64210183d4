/* Number parsing for the statements' text arguments. */
#ifndef FIRMWARE_HWLIB_STR2NUM_H
#define FIRMWARE_HWLIB_STR2NUM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Lenient parser: '$' switches to hexadecimal and '-' makes the result
 * negative, anywhere in the string; other characters are skipped until the
 * first digit and end the number after it. Starts in hexadecimal when the
 * low eight bits of `useHex` are non-zero. 32-bit arithmetic, wrapping. A
 * string without digits gives 0; "0x1F" gives 0 (x is no prefix). */
int32_t do_str2num(const char* str, unsigned int useHex);

/* Value of one hexadecimal digit from the low eight bits of `c`: codes up to
 * '9' give c - '0', higher ones (c AND 0x4F) - 0x37, so A-F and a-f give
 * 10-15. No validation: other characters give whatever the formulas do. */
int hexdigit(unsigned int c);

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_HWLIB_STR2NUM_H */
