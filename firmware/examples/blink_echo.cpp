// A program of one's own, linked against the board library: blinks board
// pin 0 (P0.9) twice a second and answers every key typed on the console
// with its code. firmware/CMakeLists.txt builds it as examples/blink_echo.elf;
// copy its add_board_program() line for a program of your own.
#include "board.h"
#include "lpc2103.hpp"  // register names, for C++ programs

using lpc::IOCLR;
using lpc::IODIR;
using lpc::IOSET;
using lpc::reg;

int main() {
  init_velmora();  // first, always: clocks, console, time base, IRQ on
  printf("blink_echo: board pin %d blinks, keys are echoed\n", 0);

  const uint32_t led = pin_mask(0);
  reg(IODIR) = reg(IODIR) | led;

  for (bool on = false;; on = !on) {
    reg(on ? IOSET : IOCLR) = led;
    WAIT(250);
    for (int c = uart0Getch(); c >= 0; c = uart0Getch()) {
      printf("key '%c' = %d (0x%02x)\n", c >= ' ' && c < 0x7F ? c : '?', c, c);
    }
  }
}
