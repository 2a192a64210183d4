// Number parsing: do_str2num and hexdigit (statement library, ARM state).
// Pure functions; re-entrant.
#include "hwlib/str2num.h"

extern "C" {

int32_t do_str2num(const char* str, unsigned int useHex) {
  uint32_t value = 0;  // unsigned: overflow wraps instead of being undefined
  bool negative = false;
  bool started = false;
  bool hex = (useHex & 0xFF) != 0;
  for (; *str != '\0'; ++str) {
    const uint8_t c = static_cast<uint8_t>(*str);
    const uint8_t upper = static_cast<uint8_t>(c & ~0x20);  // a-f -> A-F
    if (c == '$') {
      hex = true;
    } else if (c == '-') {
      negative = true;
    } else if (c >= '0' && c <= '9') {
      value = value * (hex ? 16u : 10u) + (c - '0');
      started = true;
    } else if (hex && upper >= 'A' && upper <= 'F') {
      value = value * 16u + (upper - 'A' + 10u);
      started = true;
    } else if (started) {
      break;
    }
  }
  return static_cast<int32_t>(negative ? 0u - value : value);
}

int hexdigit(unsigned int c) {
  const unsigned int code = c & 0xFF;
  return code <= 0x39 ? static_cast<int>(code) - 0x30 : static_cast<int>(code & 0x4F) - 0x37;
}

}  // extern "C"
