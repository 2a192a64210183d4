// The simulator benchmark's workload: code shaped like firmware (number
// formatting with library division, buffer copies, a CRC, small calls), built
// twice at -O2, as ARM (`workload_arm`) and as Thumb (`workload_thumb`). It
// touches only the RAM it is given, so the bare emulator engine can run the
// very same code. workload(rounds, buffer): buffer is 256 bytes of RAM;
// returns a checksum of everything it did.
#include <stdint.h>

#ifndef WORKLOAD
#error "WORKLOAD names the entry point"
#endif

namespace {

// Decimal digits of v, least significant first; a variable base keeps the
// division a library call, as in a formatter taking any radix.
__attribute__((noinline)) unsigned format(uint32_t v, uint32_t base, char* out) {
  unsigned n = 0;
  do {
    out[n++] = static_cast<char>('0' + v % base);
    v /= base;
  } while (v != 0);
  for (unsigned i = 0; i < n / 2; ++i) {
    const char t = out[i];
    out[i] = out[n - 1 - i];
    out[n - 1 - i] = t;
  }
  return n;
}

__attribute__((noinline)) void copy(char* to, const char* from, unsigned n) {
  for (unsigned i = 0; i < n; ++i) to[i] = from[i];
}

__attribute__((noinline)) uint16_t crc16(const char* p, unsigned n, uint16_t crc) {
  for (unsigned i = 0; i < n; ++i) {
    crc = static_cast<uint16_t>(crc ^ (static_cast<uint8_t>(p[i]) << 8));
    for (int b = 0; b < 8; ++b)
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

}  // namespace

extern "C" uint32_t WORKLOAD(uint32_t rounds, char* buffer);

extern "C" uint32_t WORKLOAD(uint32_t rounds, char* buffer) {
  uint32_t sum = 0, v = 12345;
  uint16_t crc = 0xFFFF;
  for (uint32_t r = 0; r < rounds; ++r) {
    v = v * 1103515245u + 12345u;
    const unsigned n = format(v >> 3, 10, buffer);
    copy(buffer + 128, buffer, n);
    crc = crc16(buffer + 128, n, crc);
    sum += crc + n;
  }
  return sum;
}

#ifdef WITH_VECTORS
// The image starts with the exception vectors (each a branch to itself);
// the loader fills in their checksum.
__attribute__((section(".vectors"), used)) const uint32_t vectors[8] = {
    0xEAFFFFFE, 0xEAFFFFFE, 0xEAFFFFFE, 0xEAFFFFFE, 0xEAFFFFFE, 0xEAFFFFFE, 0xEAFFFFFE, 0xEAFFFFFE};
#endif
