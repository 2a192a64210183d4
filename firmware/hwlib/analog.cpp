// Analog input: configAD and AD on the 10-bit converter (statement library,
// ARM state). Channels 0..7 are board pins 16..23.
#include "hwlib/analog.h"

#include "board_pins.hpp"
#include "clock_plan.hpp"
#include "lpc2103.hpp"

using namespace lpc;

namespace {

constexpr unsigned kChannels = board::kAnalogChannelCount;

// Converter clock 15 MHz / (4 + 1) = 3 MHz, under the chip's 4.5 MHz limit.
constexpr uint32_t kClkdiv = 4;
static_assert(clock_plan::kPclkHz / (kClkdiv + 1) <= 4'500'000,
              "the converter clock must not exceed 4.5 MHz");

// SEL = 0 (the channel bit is added), CLKDIV, BURST = 0, CLKS = 0 (11 clocks,
// 10 bits), PDN = 1, START = 0; then the same with START = 1.
constexpr uint32_t kSetUp = (kClkdiv << AD0CR_CLKDIV_SHIFT) | AD0CR_PDN;
constexpr uint32_t kStart = kSetUp | AD0CR_START_NOW;
static_assert(kSetUp == 0x00200400 && kStart == 0x01200400, "converter control words");

bool valid(int channel) {
  return static_cast<unsigned>(channel) < kChannels;
}

// Channels 3, 4 and 5 (P0.10-P0.12) sit in PINSEL0, the others in PINSEL1.
uint32_t pinsel_of(int channel) {
  return static_cast<unsigned>(channel - 3) <= 2 ? PINSEL0 : PINSEL1;
}

// The analog field of channel `ch`'s pin, from the board's pin table.
constexpr uint32_t analog_field(int ch) {
  return board::pinsel_field(board::kPortPinOf[board::kFirstAnalogPin + ch],
                             board::kPinFunctionAnalog);
}

// PINSEL0 exactly for channels 3, 4 and 5, as the board's pin table says.
constexpr bool pinsel_rule_holds() {
  for (int ch = 0; ch < static_cast<int>(kChannels); ++ch) {
    const bool in_pinsel0 = static_cast<unsigned>(ch - 3) <= 2;
    if (in_pinsel0 !=
        (board::pinsel_register_of(board::kPortPinOf[board::kFirstAnalogPin + ch]) == 0))
      return false;
  }
  return true;
}
static_assert(pinsel_rule_holds(), "channels 3, 4 and 5 are the ones in PINSEL0");

}  // namespace

extern "C" {

// The two-bit function field of each channel's pin set to 11 (analog input).
const int32_t adPinMap[kChannels] = {
    0x00003000,  // 0  P0.22  PINSEL1 bits 13:12
    0x0000C000,  // 1  P0.23  PINSEL1 bits 15:14
    0x00030000,  // 2  P0.24  PINSEL1 bits 17:16
    0x00300000,  // 3  P0.10  PINSEL0 bits 21:20
    0x00C00000,  // 4  P0.11  PINSEL0 bits 23:22
    0x03000000,  // 5  P0.12  PINSEL0 bits 25:24
    0x000C0000,  // 6  P0.25  PINSEL1 bits 19:18
    0x00300000,  // 7  P0.26  PINSEL1 bits 21:20
};
static_assert(analog_field(0) == 0x00003000 && analog_field(1) == 0x0000C000 &&
                  analog_field(2) == 0x00030000 && analog_field(3) == 0x00300000 &&
                  analog_field(4) == 0x00C00000 && analog_field(5) == 0x03000000 &&
                  analog_field(6) == 0x000C0000 && analog_field(7) == 0x00300000,
              "adPinMap must match the board's analog pins");

void configAD(int channel) {
  if (!valid(channel)) return;
  const uint32_t pinsel = pinsel_of(channel);
  reg(pinsel) = reg(pinsel) | static_cast<uint32_t>(adPinMap[channel]);
}

int AD(int channel) {
  if (!valid(channel)) return AD_BAD_CHANNEL;
  const uint32_t channel_bit = 1u << channel;
  reg(AD0CR) = channel_bit + kSetUp;
  reg(AD0CR) = channel_bit + kStart;
  while ((reg(AD0GDR) & AD0GDR_DONE) == 0) {
  }
  return static_cast<int>(reg(AD0GDR) & AD0GDR_RESULT_MASK);
}

}  // extern "C"
