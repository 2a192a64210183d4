// Board initialisation (velmora unit, Thumb state).
//
// The register accesses below are the board's bring-up sequence, in its
// order, each access once; the step numbers are those of the board's
// documented sequence. Keep the order: a trace of these accesses is tested.
#include "board_pins.hpp"
#include "clock_plan.hpp"
#include "isr.h"
#include "lpc2103.hpp"
#include "velmora.h"

using namespace lpc;

namespace {

// IODIR bits kept as they are: the port pins with neither a board pin number
// nor the boot loader's ISP request line (P0.0-P0.3, P0.27, P0.28, P0.31).
// Every board pin and P0.14 become inputs.
constexpr uint32_t kIodirKeep =
    ~(board::all_board_pins() | board::port_mask(board::kIspRequestPort));
static_assert(kIodirKeep == 0x9800000F, "IODIR keeps P0.0-P0.3, P0.27, P0.28 and P0.31");

// PINSEL0: P0.0 = TXD0, P0.1 = RXD0 (function 01 each).
constexpr uint32_t kPinsel0UartMask =
    board::pinsel_field(board::kConsoleTxdPort, board::kPinFunctionField) |
    board::pinsel_field(board::kConsoleRxdPort, board::kPinFunctionField);
constexpr uint32_t kPinsel0Uart =
    board::pinsel_field(board::kConsoleTxdPort, board::kPinFunctionFirst) |
    board::pinsel_field(board::kConsoleRxdPort, board::kPinFunctionFirst);
static_assert(kPinsel0UartMask == 0x0000000F && kPinsel0Uart == 0x00000005,
              "the console takes PINSEL0 bits 3..0");

// Analog function (11) for the eight board pins 16..23, the union of the
// converter's pin table: P0.22-P0.26 in PINSEL1, P0.10-P0.12 in PINSEL0.
constexpr uint32_t kPinsel1Analog = board::analog_pinsel(1);
constexpr uint32_t kPinsel0Analog = board::analog_pinsel(0);
static_assert(kPinsel1Analog == 0x003FF000 && kPinsel0Analog == 0x03F00000,
              "analog pins: P0.22-P0.26 in PINSEL1, P0.10-P0.12 in PINSEL0");
static_assert((kPinsel0Analog & kPinsel0UartMask) == 0, "analog pins clear of the console");

constexpr uint32_t kVectCntlUart0 = VICVectCntl_ENABLE | VIC_CHANNEL_UART0;  // 0x26
constexpr uint32_t kVectCntlRtc = VICVectCntl_ENABLE | VIC_CHANNEL_RTC;      // 0x2D
static_assert(kVectCntlUart0 == 0x26 && kVectCntlRtc == 0x2D, "VIC slot control words");

// RTC alarm compares seconds, minutes, hours, day of year and year.
constexpr uint32_t kAlarmMask = AMR_DOM | AMR_DOW | AMR_MON;  // 0x58
constexpr uint32_t kRtcClock = CCR_CLKEN | CCR_CLKSRC_32K;    // 0x11

// The two-bit fields of Timer1's match pins in PINSEL`reg_index`.
constexpr uint32_t timer1_match_fields(int reg_index) {
  uint32_t fields = 0;
  for (const int port_pin : board::kTimer1MatchPorts)
    if (board::pinsel_register_of(port_pin) == reg_index)
      fields |= board::pinsel_field(port_pin, board::kPinFunctionField);
  return fields;
}
static_assert(timer1_match_fields(0) == 0x0C000000 && timer1_match_fields(1) == 0x000003C0,
              "Timer1's match pins: P0.13 in PINSEL0, P0.19 and P0.20 in PINSEL1");

// Each of Timer1's match pins in PINSEL`pinsel` that is in its match output
// goes back to GPIO; a pin in another function is left alone.
void release_timer1_match_pins(uint32_t pinsel, int reg_index) {
  uint32_t value = reg(pinsel);
  for (const int port_pin : board::kTimer1MatchPorts) {
    if (board::pinsel_register_of(port_pin) != reg_index) continue;
    const uint32_t field = board::pinsel_field(port_pin, board::kPinFunctionField);
    if ((value & field) == board::pinsel_field(port_pin, board::kPinFunctionMatch)) value &= ~field;
  }
  reg(pinsel) = value;
}

// Undoes what the hardware PWM sets on Timer1 (HWPWM with more than four
// channels), so that steps 28-30 make it the millisecond clock again after a
// software restart: its pins first, so none is driven by a stopping PWM
// output, then PWM mode, the period reset, the match registers and the
// prescale counter (left above 14999 by a long PWM cycle, it would count
// through its wrap first). The external match register is not written by
// the PWM but is cleared as well: it is Timer1's last match state.
void give_back_timer1() {
  release_timer1_match_pins(PINSEL0, 0);
  release_timer1_match_pins(PINSEL1, 1);
  reg(T1PWMCON) = 0;
  reg(T1MCR) = 0;
  reg(T1EMR) = 0;
  reg(T1MR0) = 0;
  reg(T1MR1) = 0;
  reg(T1MR2) = 0;
  reg(T1MR3) = 0;
  reg(T1PC) = 0;
}

uint32_t address_of(void (*routine)(void)) {
  return reinterpret_cast<uint32_t>(routine);
}

void pll_feed() {
  reg(PLLFEED) = PLLFEED_FIRST;
  reg(PLLFEED) = PLLFEED_SECOND;
}

}  // namespace

extern "C" void init_velmora(void) {
  reg(IODIR) = reg(IODIR) & kIodirKeep;  // 1

  reg(PLLCFG) = clock_plan::kPllcfg;             // 2
  reg(PLLCON) = PLLCON_PLLE;                     // 3
  pll_feed();                                    // 4
  while ((reg(PLLSTAT) & PLLSTAT_PLOCK) == 0) {  // 5: no time-out
  }
  reg(PLLCON) = PLLCON_PLLE | PLLCON_PLLC;  // 6
  pll_feed();                               // 7: CCLK = 60 MHz

  reg(MAMTIM) = clock_plan::kMamFetchCycles;  // 8
  reg(MAMCR) = MAMCR_FULL;                    // 9
  reg(VPBDIV) = VPBDIV_QUARTER;               // 10: PCLK = 15 MHz
  reg(MEMMAP) = MEMMAP_USER_FLASH;            // 11

  reg(VICIntEnClr) = VIC_ALL;  // 12
  // Not a documented step: close an interrupt service left open by a
  // software restart out of an interrupt body (see velmora.h).
  reg(VICVectAddr) = 0;
  reg(VICIntSelect) = 0;                             // 13: all IRQ, no FIQ
  reg(VICDefVectAddr) = address_of(&UNDEF_Routine);  // 14

  reg(PINSEL0) = (reg(PINSEL0) & ~kPinsel0UartMask) | kPinsel0Uart;  // 15
  reg(U0IER) = 0;                                                    // 16
  read_and_discard(U0IIR);                                           // 17
  read_and_discard(U0RBR);
  read_and_discard(U0LSR);
  reg(U0LCR) = LCR_DLAB;                            // 18
  reg(U0DLL) = clock_plan::kConsoleDivisor & 0xFF;  // 19
  reg(U0DLM) = clock_plan::kConsoleDivisor >> 8;    // 20
  reg(U0LCR) = LCR_8N1;                             // 21
  reg(U0FCR) = FCR_FIFO_ENABLE | FCR_RX_TRIGGER_8;  // 22: FIFOs not reset
  reg(VICIntEnable) = VIC_UART0;                    // 23
  reg(VICVectCntl0) = kVectCntlUart0;               // 24
  reg(VICVectAddr0) = address_of(&uart0ISR);        // 25
  uart0_rx_insert_idx = 0;                          // 26: ring empty before
  uart0_rx_extract_idx = 0;                         //     the interrupt is on
  reg(U0IER) = IER_RBR;                             // 27

  // Not documented steps: Timer1 back from the hardware PWM.
  give_back_timer1();
  reg(T1PR) = clock_plan::kMillisecondPrescale;  // 28
  reg(T1TC) = 0;                                 // 29
  reg(T1TCR) = TCR_ENABLE;                       // 30
  reg(T0PR) = clock_plan::kMicrosecondPrescale;  // 31
  reg(T0TCR) = TCR_ENABLE;                       // 32: T0TC keeps its count

  reg(PREINT) = clock_plan::kRtcPreint;                                               // 33
  reg(PREFRAC) = clock_plan::kRtcPrefracBase - clock_plan::kRtcTickHz * reg(PREINT);  // 34
  reg(AD0STAT) = 0;  // 35: read-only on this chip; the write changes nothing

  reg(PINSEL1) = reg(PINSEL1) | kPinsel1Analog;  // 36
  reg(PINSEL0) = reg(PINSEL0) | kPinsel0Analog;  // 37

  reg(VICVectAddr1) = address_of(&RTC_ISR);  // 38
  reg(VICVectCntl1) = kVectCntlRtc;          // 39: the channel stays disabled
  reg(CIIR) = 0;                             // 40
  reg(AMR) = kAlarmMask;                     // 41
  reg(CCR) = kRtcClock;                      // 42

  reg(IODIR) = reg(IODIR) & kIodirKeep;  // 43
  enableIRQ();                           // 44
}
