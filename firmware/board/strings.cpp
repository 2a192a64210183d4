// String routines (velmora unit, Thumb state). Pure functions of the bytes
// they are pointed at; re-entrant, so interrupt bodies may call them too.
#include "velmora.h"

namespace {

// Only a..z fold (onto A..Z, by clearing bit 5); every other byte, the codes
// from 0x80 up included, compares unchanged.
uint8_t fold(uint8_t c) {
  return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c & 0x5F) : c;
}

uint8_t byte_at(const char* s) {
  return static_cast<uint8_t>(*s);
}

}  // namespace

extern "C" {

uint8_t STRCMPI(const char* s1, const char* s2) {
  for (;; ++s1, ++s2) {
    const uint8_t a = fold(byte_at(s1));
    if (a != fold(byte_at(s2))) return 1;
    if (a == 0) return 0;
  }
}

uint8_t STRCMP(const char* s1, const char* s2) {
  for (;; ++s1, ++s2) {
    const uint8_t a = byte_at(s1);
    if (a != byte_at(s2)) return 1;
    if (a == 0) return 0;
  }
}

// The count is tested only after a comparison, so N = 0 wraps to 255 after
// the first character and compares 256 characters in all.
uint8_t STRNCMPI(const char* s1, const char* s2, unsigned int N) {
  uint8_t count = static_cast<uint8_t>(N);
  for (;; ++s1, ++s2) {
    if (*s1 == '\0' || *s2 == '\0') return 0;
    if (fold(byte_at(s1)) != fold(byte_at(s2))) return 1;
    count = static_cast<uint8_t>(count - 1);
    if (count == 0) return 0;
  }
}

void STRCPY(char* dst, const char* src) {
  do {
    *dst++ = *src;
  } while (*src++ != '\0');
}

void STRCAT(char* dst, const char* src) {
  while (*dst != '\0') ++dst;
  STRCPY(dst, src);
}

}  // extern "C"
