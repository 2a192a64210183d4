// A data logger on an I2C EEPROM (24C32 at 0x50, SDA on board pin 8 = P0.6,
// SCL on board pin 9 = P0.7, both with pull-ups): each start of the board
// adds one reading (here: the number of the run) to the log the EEPROM keeps
// and prints the whole log. boards/datalogger.toml wires it in the
// simulator, with the EEPROM's content kept in a file across runs.
#include "board.h"

namespace {

constexpr int kSda = 8, kScl = 9;
constexpr int kEeprom = 0xA0;          // control byte, write form
constexpr unsigned kCountAt = 0x0000;  // number of readings (0xFF when new)
constexpr unsigned kLogAt = 0x0100;    // one byte per reading
constexpr unsigned kMaxReadings = 200;
constexpr int kAbsent = -1;

int read_byte(unsigned address) {
  char byte[1];
  I2CIN(kSda, kScl, kEeprom, static_cast<int>(address >> 8), static_cast<int>(address & 0xFF),
        kAbsent, kAbsent, kAbsent, 1, byte);
  return static_cast<uint8_t>(byte[0]);
}

// Writes one byte and waits for the write cycle by acknowledge polling.
bool write_byte(unsigned address, int value) {
  char list[3] = {static_cast<char>(address >> 8), static_cast<char>(address & 0xFF),
                  static_cast<char>(value)};
  if (!I2COUT(kSda, kScl, kEeprom, 3, list)) return false;
  while (!I2COUT(kSda, kScl, kEeprom, 0, list)) {
  }
  return true;
}

}  // namespace

int main() {
  init_velmora();
  I2Cdelay = 3;  // bit timing for a 400 kHz part (see README)

  int count = read_byte(kCountAt);
  if (count == 0xFF) count = 0;  // a new EEPROM
  if (count < static_cast<int>(kMaxReadings)) {
    const int run = count + 1;
    if (!write_byte(kLogAt + static_cast<unsigned>(count), run) || !write_byte(kCountAt, run)) {
      puts("datalogger: no EEPROM answers at 0x50\n");
    }
    count = run;
  }
  printf("datalogger: %d readings:", count);
  for (int i = 0; i < count; ++i) printf(" %d", read_byte(kLogAt + static_cast<unsigned>(i)));
  puts("\n");
  for (;;) WAIT(1000);
}
