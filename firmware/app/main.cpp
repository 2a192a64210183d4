// The compass calibration walkthrough (application, Thumb state).
//
// Talks a person through calibrating the compass module over the console:
// point the robot north, east, south and west in turn, press "c" after each,
// and the module's calibration line gets a 500 ms low pulse. The status line
// is reported before each key wait and, after the fourth pulse, read as the
// verdict. Then it starts again, for ever.
//
// Keys are not flushed between directions: a "c" typed ahead waits in the
// receive ring and starts the next pulse at once. Every other key is dropped
// silently.
#include "board.h"
#include "lpc2103.hpp"

using namespace lpc;

namespace {

constexpr int pin10 = 10;  // calibration line, output (P0.13)
constexpr int pin11 = 11;  // status line, input (P0.19)
constexpr int kDirections = 4;
constexpr int kPulseMs = 500;
constexpr uint8_t kKey = 'c';

enum Message { kNorth, kEast, kSouth, kWest, kCalibrated, kFailed, kInputHigh, kInputLow };

}  // namespace

// The message table, filled at start (state in RAM, as every table other
// than the library's constant ones).
extern "C" {
const char* inst[8];
}

namespace {

void fill_messages() {
  inst[kNorth] = "Point robot north, then press 'c'\n";
  inst[kEast] = "Point robot east, then press 'c'\n";
  inst[kSouth] = "Point robot south, then press 'c'\n";
  inst[kWest] = "Point robot west, then press 'c'\n";
  inst[kCalibrated] = "The compass has been calibrated.\n";
  inst[kFailed] = "Something went wrong, calibrate again.\n";
  inst[kInputHigh] = "Calibrating input is HIGH.\n";
  inst[kInputLow] = "Calibrating input is LOW.\n";
}

// Polls until the key arrives; -1 (empty) reads as 0xFF and simply repeats.
void wait_for_key() {
  uint8_t ch;
  do {
    ch = static_cast<uint8_t>(uart0Getch());
  } while (ch != kKey);
}

}  // namespace

int main() {
  init_velmora();
  fill_messages();

  const uint32_t cal = pin_mask(pin10);
  const uint32_t status = pin_mask(pin11);
  reg(IODIR) = reg(IODIR) | cal;  // calibration line: output, resting high
  reg(IOSET) = cal;
  reg(IODIR) = reg(IODIR) & ~status;  // status line: input

  for (;;) {
    for (int i = 0; i < kDirections; ++i) {
      puts(inst[i]);
      puts((reg(IOPIN) & status) ? inst[kInputHigh] : inst[kInputLow]);
      wait_for_key();
      reg(IOCLR) = cal;
      WAIT(kPulseMs);
      reg(IOSET) = cal;
    }
    puts((reg(IOPIN) & status) ? inst[kCalibrated] : inst[kFailed]);
  }
}
