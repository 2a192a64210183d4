// Text formatter (printf unit, Thumb state): integer and string conversions
// to the console or into memory, unbuffered, no state between calls.
//
// The variable arguments are walked with va_list. Taking the address of the
// format parameter and stepping through memory, as a formatter sometimes
// does, is not portable under the ARM procedure-call standard: the first four
// argument words travel in r0-r3 and only a variadic prologue spills them
// next to the stacked ones. va_arg reads each conversion's one word in
// order, wherever it was passed.
#include "printf.h"

#include <stdint.h>

#include "velmora.h"

namespace {

constexpr int kPadRight = 1;  // left-justify: fill after the text
constexpr int kPadZero = 2;   // fill with '0' instead of ' '

// Ten decimal digits of a 32-bit magnitude, a sign and the terminator.
constexpr int kPrintBufLen = 12;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int length_of(const char* s) {
  int n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

int emit_fill(char** out, int count, int fill) {
  for (int i = 0; i < count; ++i) printchar(out, fill);
  return count;
}

// width = width x 10 + digit, saturating instead of overflowing (the limit
// is a constant, so no division is made at run time).
constexpr int kWidthLimit = (INT32_MAX - 9) / 10;
int add_width_digit(int width, char digit) {
  return width > kWidthLimit ? INT32_MAX : width * 10 + (digit - '0');
}

}  // namespace

extern "C" {

int putchar(int c) {
  const int byte = c & 0xFF;
  uart0Putch(static_cast<unsigned int>(byte));
  return byte;
}

int puts(const char* s) {
  int last = 0;
  for (; *s != '\0'; ++s) last = putchar(static_cast<uint8_t>(*s));
  return last;
}

void printchar(char** out, int c) {
  if (out == nullptr) {
    putchar(c);
  } else {
    **out = static_cast<char>(c);
    ++*out;
  }
}

int prints(char** out, const char* string, int width, int pad) {
  int fill = 0;
  if (width > 0) {
    const int len = length_of(string);
    fill = len < width ? width - len : 0;
  }
  const int fill_char = (pad & kPadZero) ? '0' : ' ';
  int count = 0;
  if (!(pad & kPadRight)) count += emit_fill(out, fill, fill_char);
  for (; *string != '\0'; ++string) {
    printchar(out, static_cast<uint8_t>(*string));
    ++count;
  }
  if (pad & kPadRight) count += emit_fill(out, fill, fill_char);
  return count;
}

int printi(char** out, int i, int b, int sg, int width, int pad, int letbase) {
  char print_buf[kPrintBufLen];
  if (i == 0) {
    print_buf[0] = '0';
    print_buf[1] = '\0';
    return prints(out, print_buf, width, pad);
  }

  const bool negative = sg && b == 10 && i < 0;
  uint32_t u = static_cast<uint32_t>(i);
  if (negative) u = 0u - u;  // two's complement: INT_MIN's magnitude fits

  char* s = print_buf + kPrintBufLen - 1;
  *s = '\0';
  // Only the two bases the digit buffer is sized for: a base below 10 could
  // need more digits than it holds, and 0 or 1 would never finish.
  const uint32_t base = b == 10 ? 10 : 16;
  while (u != 0) {
    const uint32_t digit = u % base;
    *--s = static_cast<char>(digit < 10 ? '0' + digit : letbase + (digit - 10));
    u /= base;
  }

  int count = 0;
  if (negative) {
    if (width != 0 && (pad & kPadZero)) {
      printchar(out, '-');  // sign before the zeros: -0042
      ++count;
      --width;
    } else {
      *--s = '-';  // sign and digits filled as one string
    }
  }
  return count + prints(out, s, width, pad);
}

int print(char** out, const char* format, va_list args) {
  int count = 0;
  for (; *format != '\0'; ++format) {
    if (*format != '%') {
      printchar(out, static_cast<uint8_t>(*format));
      ++count;
      continue;
    }
    ++format;
    if (*format == '\0') break;  // a lone '%' at the end prints nothing
    if (*format == '%') {
      printchar(out, '%');
      ++count;
      continue;
    }
    int pad = 0;
    int width = 0;
    if (*format == '-') {
      pad = kPadRight;
      ++format;
    }
    while (*format == '0') {
      pad |= kPadZero;
      ++format;
    }
    for (; is_digit(*format); ++format) width = add_width_digit(width, *format);

    switch (*format) {
      case '\0':  // the format ended inside a conversion: stop at its terminator
        --format;
        break;
      case 's': {
        const char* s = va_arg(args, const char*);
        count += prints(out, s != nullptr ? s : "(null)", width, pad);
        break;
      }
      case 'c': {
        const char scr[2] = {static_cast<char>(va_arg(args, int)), '\0'};
        count += prints(out, scr, width, pad);
        break;
      }
      case 'd': count += printi(out, va_arg(args, int), 10, 1, width, pad, 'a'); break;
      case 'u': count += printi(out, va_arg(args, int), 10, 0, width, pad, 'a'); break;
      case 'x': count += printi(out, va_arg(args, int), 16, 0, width, pad, 'a'); break;
      case 'X': count += printi(out, va_arg(args, int), 16, 0, width, pad, 'A'); break;
      default: break;  // unknown conversion: skipped, no argument taken
    }
  }
  if (out != nullptr) **out = '\0';
  return count;
}

int printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int count = print(nullptr, format, args);
  va_end(args);
  return count;
}

int sprintf(char* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int count = print(&out, format, args);
  va_end(args);
  return count;
}

}  // extern "C"
