// The memory monitor: getline, breakpoint and dumpmem (statement library,
// ARM state).
#include "hwlib/monitor.h"

#include "hwlib/str2num.h"
#include "printf.h"
#include "velmora.h"

extern "C" {
char line[256];
int32_t save4dump;
}

namespace {

constexpr int kLineSize = sizeof(line);
constexpr uint32_t kDumpWords = 8;
constexpr uint32_t kDumpBytes = kDumpWords * 4;

constexpr char kBackspace = 8, kTab = 9, kLineFeed = 10, kReturn = 13;
constexpr char kDump = '@', kLeave = '^';

// Lines starting with one of these are not echoed.
bool is_command(char first) {
  return first == ':' || first == '!' || first == '@' || first == '^' || first == '"';
}

int next_key() {
  int c;
  do {
    c = uart0Getch();
  } while (c < 0);
  return c & 0xFF;
}

// What the chip decodes, [from, last] inclusive: memories, then the
// peripheral slots this chip has (16 KB each on the APB), then the VIC.
struct Span {
  uint32_t from, last;
};
constexpr Span kDecoded[] = {
    {0x00000000, 0x00007FFF},  // flash, 32 KB
    {0x3FFFC000, 0x40001FFF},  // fast GPIO, then 8 KB RAM
    {0x7FFFE000, 0x7FFFFFFF},  // boot block
    {0xE0000000, 0xE0013FFF},  // watchdog, timers 0 and 1, UARTs 0 and 1
    {0xE001C000, 0xE002FFFF},  // I2C0, SPI0, RTC, GPIO, pin connect
    {0xE0034000, 0xE0037FFF},  // A/D converter
    {0xE005C000, 0xE005FFFF},  // I2C1
    {0xE0068000, 0xE006BFFF},  // SSP
    {0xE0070000, 0xE0077FFF},  // timers 2 and 3
    {0xE01FC000, 0xE01FFFFF},  // system control
    {0xFFFFF000, 0xFFFFFFFF},  // VIC
};

bool decoded(uint32_t from, uint32_t count) {
  const uint32_t last = from + (count - 1);
  if (last < from) return false;  // wraps past the top of the address space
  for (const Span& s : kDecoded) {
    if (from >= s.from && last <= s.last) return true;
  }
  return false;
}

uint32_t parse_address(const char* digits) {
  uint32_t address = 0;
  for (const char* p = digits; static_cast<unsigned char>(*p) > 0x20; ++p)
    address = address * 16 + static_cast<uint32_t>(hexdigit(static_cast<unsigned char>(*p)));
  return address & ~3u;
}

}  // namespace

extern "C" int getline(char* buffer, int max_len) {
  int index = 0;
  bool lineTruncated = false;
  for (;;) {
    const char c = static_cast<char>(next_key());
    if (c == kReturn || c == kLineFeed) break;
    if (c == kBackspace) {
      if (index > 0) --index;
      continue;
    }
    buffer[index++] = c == kTab ? ' ' : c;
    if (index >= max_len) {
      --index;
      lineTruncated = true;
    }
  }
  buffer[index] = 0;
  if (lineTruncated) puts("-WARNING Line truncated");
  if (is_command(buffer[0])) return index;
  puts(buffer);
  putchar(kLineFeed);
  return index;
}

extern "C" void breakpoint(void) {
  for (;;) {
    getline(line, kLineSize);
    if (line[0] == kDump) dumpmem(line);
    if (line[0] == kLeave) return;
  }
}

extern "C" void dumpmem(char* command) {
  const uint32_t address =
      command[1] != 0 ? parse_address(command + 1) : static_cast<uint32_t>(save4dump) + kDumpBytes;
  if (!decoded(address, kDumpBytes)) {
    puts("-WARNING No memory there\n");
    return;
  }
  const volatile uint32_t* words = reinterpret_cast<const volatile uint32_t*>(address);
  for (uint32_t i = 0; i < kDumpWords; ++i) printf("%08X ", static_cast<unsigned>(words[i]));
  save4dump = static_cast<int32_t>(address);
  putchar(kLineFeed);
}
