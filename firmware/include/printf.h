/* Console text output and formatting (Thumb-state code).
 *
 * Output is unbuffered and blocking: each character goes to the console
 * transmitter (uart0Putch) as it is produced, or into the caller's memory.
 * Bytes go out unchanged; "\n" is the single byte 10.
 *
 * Conversions: %d %u %x %X %c %s and %%, with an optional '-' (left-justify;
 * only right after the '%'), any number of '0's (fill with zeros) and a
 * decimal field width. There is no precision, no '*' width, no floating point
 * and no length modifier: an unknown conversion character (l and h included)
 * is skipped, prints nothing and takes no argument, so "%ld" prints "d".
 * Every conversion that takes an argument takes one int-sized argument.
 *
 * Edge decisions:
 *  - a null %s prints "(null)";
 *  - a lone '%' at the end of the format prints nothing;
 *  - a format that ends inside a conversion ("%5", "%-", "%05") ends the
 *    output there, prints nothing for the unfinished conversion and reads
 *    nothing beyond the terminator;
 *  - a field width above INT32_MAX saturates (there is no memory to fill it
 *    anyway).
 * No argument count or sprintf buffer size is checked: both are the caller's
 * duty. The compiler checks the arguments against the format, but it knows
 * the standard conversions: it accepts %ld with a long, which prints "d". */
#ifndef FIRMWARE_PRINTF_H
#define FIRMWARE_PRINTF_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sends the byte c & 0xFF; returns c & 0xFF. */
int putchar(int c);

/* Sends every byte of `s` up to its terminator, adding no newline. Returns
 * the last byte sent (0..255), or 0 when `s` is empty. */
int puts(const char* s);

/* Formats to the console; returns the number of characters sent. */
int printf(const char* format, ...) __attribute__((format(__printf__, 1, 2)));

/* Formats into memory at `out` and stores a terminating zero after the last
 * character; returns the number of characters stored, not counting the
 * terminator. `out` must have room for all of them plus the terminator. */
int sprintf(char* out, const char* format, ...) __attribute__((format(__printf__, 2, 3)));

/* ---- Building blocks of the above (stateless; usable on their own) -------
 *
 * `out` is the destination: null means the console; otherwise each character
 * is stored at *out and *out advances. `pad` holds the flags: bit 0 left-
 * justify (fill after the text), bit 1 fill with '0' instead of ' '. */

/* Emits one character. */
void printchar(char** out, int c);

/* Emits `string` (not null) filled to at least `width` characters (a width
 * never truncates); returns the number of characters emitted. */
int prints(char** out, const char* string, int width, int pad);

/* Emits the integer `i` in base `b` (10; any other value means 16), signed if
 * `sg` is non-zero (only base 10 honours the sign), with `letbase` ('a' or
 * 'A') as the digit for ten. A negative value with the zero flag and a width puts the sign
 * before the zeros (-0042). Returns the number of characters emitted. */
int printi(char** out, int i, int b, int sg, int width, int pad, int letbase);

/* Walks `format`, taking the arguments from `args` (the caller's va_list,
 * which is consumed). Returns the number of characters emitted; a memory
 * destination gets a terminating zero that is not counted. */
int print(char** out, const char* format, va_list args);

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_PRINTF_H */
