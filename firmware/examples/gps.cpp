// A GPS reader: a GPS module sends NMEA sentences at 9600 baud (true logic)
// to board pin 3 (P0.21); for every $GPRMC sentence the program prints the
// UTC time it carries ("gps: 12:35:19 UTC") and skips every other sentence.
// boards/gps.toml wires a serial peer that plays the module.
#include "board.h"

namespace {

constexpr int kPin = 3, kBaud = 9600, kTrueLogic = 1;
constexpr int kLineMax = 96;
constexpr int kTimeoutMark = 255;

// One sentence up to its line feed (carriage returns dropped). A quiet line
// (SERIN's time-out mark) or an overlong sentence ends it early; answers its
// length.
int read_sentence(char* text) {
  int n = 0;
  for (;;) {
    char c = 0;
    SERIN(kPin, kBaud, kTrueLogic, 1, &c);
    const int byte = static_cast<unsigned char>(c);
    if (byte == kTimeoutMark || byte == '\n' || n == kLineMax - 1) break;
    if (byte != '\r') text[n++] = c;
  }
  text[n] = '\0';
  return n;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// "$GPRMC,hhmmss[.sss],..." -> prints the time.
void report_time(const char* text) {
  const char* t = text + 7;
  for (int i = 0; i < 6; ++i) {
    if (!is_digit(t[i])) {
      puts("gps: no time in the sentence\n");
      return;
    }
  }
  printf("gps: %c%c:%c%c:%c%c UTC\n", t[0], t[1], t[2], t[3], t[4], t[5]);
}

}  // namespace

int main() {
  init_velmora();
  char sentence[kLineMax];
  for (;;) {
    if (read_sentence(sentence) > 7 && STRNCMPI(sentence, "$GPRMC,", 7) == 0) report_time(sentence);
  }
}
