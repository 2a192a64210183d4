// The board's clock plan and the register values derived from it. Every
// timing constant of the firmware (baud divisors, bit times, prescalers)
// assumes these clocks; change them here and the checks below say whether the
// rest still works.
//
//   oscillator 20 MHz x M=3            -> CCLK 60 MHz
//   CCO = CCLK x 2 x P=2               -> 240 MHz (must be 156..320 MHz)
//   VPBDIV = 0: PCLK = CCLK / 4        -> 15 MHz
//   UART0 15 MHz / (16 x 49)           -> 19132.65 baud (19200 nominal, -0.35 %)
//   Timer0 15 MHz / (14 + 1)           -> 1 MHz: one count per microsecond
//   Timer1 15 MHz / (14999 + 1)        -> 1 kHz: one count per millisecond
//   RTC prescaler for PCLK: PREINT = 15e6 / 32768 - 1 = 456,
//                           PREFRAC = 15e6 - (456 + 1) x 32768 = 25024
//
// C++ only.
#pragma once

#include <stdint.h>

namespace clock_plan {

constexpr uint32_t kOscillatorHz = 20'000'000;
constexpr uint32_t kPllM = 3;  // multiplier
constexpr uint32_t kPllP = 2;  // CCO divider: 1, 2, 4 or 8
constexpr uint32_t kCclkHz = kOscillatorHz * kPllM;
constexpr uint32_t kCcoHz = kCclkHz * 2 * kPllP;
constexpr uint32_t kPclkDivider = 4;  // what VPBDIV = 0 selects
constexpr uint32_t kPclkHz = kCclkHz / kPclkDivider;

static_assert(kCclkHz >= 10'000'000 && kCclkHz <= 70'000'000,
              "the PLL output must lie between 10 and 70 MHz");
static_assert(kCcoHz >= 156'000'000 && kCcoHz <= 320'000'000,
              "the PLL's current-controlled oscillator must run between 156 and 320 MHz");
static_assert(kPllP == 1 || kPllP == 2 || kPllP == 4 || kPllP == 8,
              "the PLL divider P must be 1, 2, 4 or 8");

constexpr uint32_t log2_of(uint32_t v) {
  return v <= 1 ? 0 : 1 + log2_of(v / 2);
}

// PLLCFG: MSEL = M - 1 in bits 4:0, PSEL = log2(P) in bits 6:5.
constexpr uint32_t kPllcfg = (kPllM - 1) | (log2_of(kPllP) << 5);
static_assert(kPllcfg == 0x22, "the board initialisation is documented with PLLCFG = 0x22");

// Flash access time: 3 CCLK cycles at 60 MHz (about 50 ns flash).
constexpr uint32_t kMamFetchCycles = 3;

// Console port.
constexpr uint32_t kConsoleBaud = 19200;
constexpr uint32_t kConsoleDivisor = (kPclkHz + 8 * kConsoleBaud) / (16 * kConsoleBaud);
static_assert(kConsoleDivisor == 49, "19200 baud at 15 MHz is divisor 49");
static_assert(kConsoleDivisor <= 0xFFFF, "the UART divisor has 16 bits");

// Time bases.
constexpr uint32_t kMicrosecondPrescale = kPclkHz / 1'000'000 - 1;
constexpr uint32_t kMillisecondPrescale = kPclkHz / 1'000 - 1;
static_assert(kPclkHz % 1'000'000 == 0, "PCLK must be a whole number of MHz for the us clock");
static_assert(kMicrosecondPrescale == 14 && kMillisecondPrescale == 14999,
              "the time bases are documented for a 15 MHz peripheral clock");

// Real-time clock prescaler for PCLK (the RTC itself runs from its 32.768 kHz
// oscillator; the prescaler is kept right for PCLK as well).
constexpr uint32_t kRtcTickHz = 32768;
constexpr uint32_t kRtcPreint = kPclkHz / kRtcTickHz - 1;
constexpr uint32_t kRtcPrefracBase = kPclkHz - kRtcTickHz;  // PREFRAC = this - 32768 x PREINT
static_assert(kRtcPreint == 456, "PREINT for 15 MHz is 456");
static_assert(kRtcPrefracBase - kRtcTickHz * kRtcPreint == 25024, "PREFRAC for 15 MHz is 25024");
static_assert(kRtcPreint <= 0x1FFF, "PREINT has 13 bits");

}  // namespace clock_plan
