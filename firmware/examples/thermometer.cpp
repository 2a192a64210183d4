// A thermometer on a 1-Wire temperature sensor (board pin 7 = P0.5, with a
// pull-up): every two seconds it starts a conversion, waits for it, reads
// the scratchpad, checks its CRC and prints the temperature.
// boards/thermometer.toml wires it in the simulator.
#include "board.h"

namespace {

constexpr int kPin = 7;
constexpr int kSkipRom = 0xCC, kConvert = 0x44, kReadScratchpad = 0xBE;
constexpr int kAbsent = -1;
constexpr int kConversionMs = 750;  // 12 bits

// CRC8 of the 1-Wire devices: x^8 + x^5 + x^4 + 1, least significant bit first.
uint8_t crc8(const uint8_t* bytes, int n) {
  uint8_t crc = 0;
  for (int i = 0; i < n; ++i) {
    uint8_t b = bytes[i];
    for (int bit = 0; bit < 8; ++bit) {
      const bool mix = ((crc ^ b) & 1) != 0;
      crc = static_cast<uint8_t>(crc >> 1);
      if (mix) crc ^= 0x8C;
      b = static_cast<uint8_t>(b >> 1);
    }
  }
  return crc;
}

void report(const uint8_t pad[9]) {
  const int16_t raw = static_cast<int16_t>(pad[0] | pad[1] << 8);  // 1/16 C
  const int sixteenths = raw < 0 ? -raw : raw;
  printf("temperature: %s%d.%02d C\n", raw < 0 ? "-" : "", sixteenths / 16,
         (sixteenths % 16) * 100 / 16);
}

}  // namespace

int main() {
  init_velmora();
  for (;;) {
    char convert[2] = {static_cast<char>(kSkipRom), static_cast<char>(kConvert)};
    if (!OWOUT(kPin, 2, convert)) {
      puts("thermometer: no sensor answers\n");
    } else {
      WAIT(kConversionMs);
      uint8_t pad[9];
      OWIN(kPin, kSkipRom, kReadScratchpad, kAbsent, kAbsent, kAbsent, kAbsent, 9,
           reinterpret_cast<char*>(pad));
      if (crc8(pad, 8) == pad[8]) {
        report(pad);
      } else {
        puts("thermometer: CRC error\n");
      }
    }
    WAIT(2000 - kConversionMs);
  }
}
