// Block memory routines (board runtime, Thumb state): the four that the
// compiler may call in a freestanding program whatever the flags, for a
// structure copy or the zero fill of a large local, say. Byte at a time:
// small and obviously right; nothing in the firmware moves large blocks.
//
// The loops stay loops: -fno-tree-loop-distribute-patterns keeps GCC from
// turning them into calls of themselves.
#include <stddef.h>

extern "C" {

void* memcpy(void* dest, const void* src, size_t n);
void* memmove(void* dest, const void* src, size_t n);
void* memset(void* dest, int c, size_t n);
int memcmp(const void* a, const void* b, size_t n);

void* memcpy(void* dest, const void* src, size_t n) {
  auto* d = static_cast<unsigned char*>(dest);
  const auto* s = static_cast<const unsigned char*>(src);
  while (n-- != 0) *d++ = *s++;
  return dest;
}

// Copies downwards when the destination lies above an overlapping source.
void* memmove(void* dest, const void* src, size_t n) {
  auto* d = static_cast<unsigned char*>(dest);
  const auto* s = static_cast<const unsigned char*>(src);
  if (d <= s || d >= s + n) return memcpy(dest, src, n);
  while (n-- != 0) d[n] = s[n];
  return dest;
}

void* memset(void* dest, int c, size_t n) {
  auto* d = static_cast<unsigned char*>(dest);
  while (n-- != 0) *d++ = static_cast<unsigned char>(c);
  return dest;
}

int memcmp(const void* a, const void* b, size_t n) {
  const auto* p = static_cast<const unsigned char*>(a);
  const auto* q = static_cast<const unsigned char*>(b);
  for (; n != 0; --n, ++p, ++q)
    if (*p != *q) return *p < *q ? -1 : 1;
  return 0;
}

}  // extern "C"
