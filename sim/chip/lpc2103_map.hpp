// The LPC2103's devices, as its memory map and pin tables list them: one
// row per instance with its name, where the bus decodes it, its VIC channel
// and its pins. lpc2103.cpp builds one model per row from it; the models
// themselves know none of these facts. A second instance of a model is one
// more row.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "chip/adc.hpp"
#include "chip/pads.hpp"
#include "chip/scb.hpp"
#include "chip/timer.hpp"
#include "chip/uart.hpp"

namespace sim::lpc2103 {

// VIC channel numbers (requests 8, 17, 20-25 and 28-31 are unused).
namespace vic_channel {
constexpr unsigned kWdt = 0, kSoftware = 1, kDbgCommRx = 2, kDbgCommTx = 3, kTimer0 = 4,
                   kTimer1 = 5, kUart0 = 6, kUart1 = 7, kI2c0 = 9, kSpi0 = 10, kSsp = 11,
                   kPllLock = 12, kRtc = 13, kEint0 = 14, kEint1 = 15, kEint2 = 16, kAdc = 18,
                   kI2c1 = 19, kTimer2 = 26, kTimer3 = 27;
constexpr unsigned kNone = 32;  // a block without an interrupt request
}  // namespace vic_channel

enum class Bus : std::uint8_t {
  Apb,    // behind the AHB-to-APB bridge: 16 KB slots, extra cycles per access
  Ahb,    // the VIC
  Local,  // fast GPIO on the core's local bus
};

enum class Kind : std::uint8_t {
  Unmodelled,  // decoded, answered by a placeholder
  Timer32,
  Timer16,
  Uart,
  Rtc,
  Gpio,      // the legacy (APB) register set
  FastGpio,  // the same port's fast register set
  PinConnect,
  Adc,
  SystemControl,
  Vic,
};

// Pins by kind: timers MATn.0-3 then CAPn.0-3; UARTs TXD, RXD, then the
// modem lines RTS, CTS, DSR, DTR, DCD, RI; the ADC AD0.0-7. Reserved where
// the chip does not bring a function out.
using Pins = std::array<PinFunction, 8>;

struct Device {
  Kind kind;
  const char* name;
  std::uint32_t base;
  std::uint32_t size;
  Bus bus;
  unsigned channel;
  Pins pins;
};

// clang-format off
namespace table {
using F = PinFunction;
constexpr F R = F::Reserved;
constexpr std::uint32_t kApb = 0x4000;  // every APB peripheral decodes a 16 KB slot
constexpr Pins kNoPins{R, R, R, R, R, R, R, R};
namespace ch = vic_channel;

constexpr Device kDevices[] = {
  // kind                name              base        size    bus         VIC channel   pins
  {Kind::Unmodelled,    "WDT",            0xE0000000, kApb,   Bus::Apb,   ch::kWdt,     kNoPins},
  {Kind::Timer32,       "TIMER0",         0xE0004000, kApb,   Bus::Apb,   ch::kTimer0,
   {F::Mat0_0, F::Mat0_1, F::Mat0_2, R,         F::Cap0_0, F::Cap0_1, F::Cap0_2, R}},
  {Kind::Timer32,       "TIMER1",         0xE0008000, kApb,   Bus::Apb,   ch::kTimer1,
   {F::Mat1_0, F::Mat1_1, F::Mat1_2, F::Mat1_3, F::Cap1_0, F::Cap1_1, F::Cap1_2, F::Cap1_3}},
  {Kind::Uart,          "UART0",          0xE000C000, kApb,   Bus::Apb,   ch::kUart0,
   {F::Txd0, F::Rxd0, R, R, R, R, R, R}},
  {Kind::Uart,          "UART1",          0xE0010000, kApb,   Bus::Apb,   ch::kUart1,
   {F::Txd1, F::Rxd1, F::Rts1, F::Cts1, F::Dsr1, F::Dtr1, F::Dcd1, F::Ri1}},
  {Kind::Unmodelled,    "I2C0",           0xE001C000, kApb,   Bus::Apb,   ch::kI2c0,    kNoPins},
  {Kind::Unmodelled,    "SPI0",           0xE0020000, kApb,   Bus::Apb,   ch::kSpi0,    kNoPins},
  {Kind::Rtc,           "RTC",            0xE0024000, kApb,   Bus::Apb,   ch::kRtc,     kNoPins},
  {Kind::Gpio,          "GPIO",           0xE0028000, kApb,   Bus::Apb,   ch::kNone,    kNoPins},
  {Kind::PinConnect,    "pin connect",    0xE002C000, kApb,   Bus::Apb,   ch::kNone,    kNoPins},
  {Kind::Adc,           "ADC",            0xE0034000, kApb,   Bus::Apb,   ch::kAdc,
   {F::Ad0_0, F::Ad0_1, F::Ad0_2, F::Ad0_3, F::Ad0_4, F::Ad0_5, F::Ad0_6, F::Ad0_7}},
  {Kind::Unmodelled,    "I2C1",           0xE005C000, kApb,   Bus::Apb,   ch::kI2c1,    kNoPins},
  {Kind::Unmodelled,    "SSP",            0xE0068000, kApb,   Bus::Apb,   ch::kSsp,     kNoPins},
  {Kind::Timer16,       "TIMER2",         0xE0070000, kApb,   Bus::Apb,   ch::kTimer2,
   {F::Mat2_0, F::Mat2_1, F::Mat2_2, R,         F::Cap2_0, F::Cap2_1, F::Cap2_2, R}},
  {Kind::Timer16,       "TIMER3",         0xE0074000, kApb,   Bus::Apb,   ch::kTimer3,
   {F::Mat3_0, F::Mat3_1, F::Mat3_2, F::Mat3_3, R,         R,         R,         R}},
  {Kind::SystemControl, "system control", 0xE01FC000, kApb,   Bus::Apb,   ch::kPllLock, kNoPins},
  {Kind::FastGpio,      "fast GPIO",      0x3FFFC000, 0x4000, Bus::Local, ch::kNone,    kNoPins},
  {Kind::Vic,           "VIC",            0xFFFFF000, 0x1000, Bus::Ahb,   ch::kNone,    kNoPins},
};
}  // namespace table
// clang-format on

using table::kDevices;

// The row named `name`; naming a device the chip does not have is a
// programming error (at compile time where the call is constant).
constexpr const Device& device(std::string_view name) {
  for (const Device& d : kDevices)
    if (name == d.name) return d;
  throw std::out_of_range("the LPC2103 has no device of that name");
}

constexpr Timer::Config timer_config(const Device& d) {
  return {d.name,
          d.base,
          d.kind == Kind::Timer32,
          d.channel,
          {d.pins[0], d.pins[1], d.pins[2], d.pins[3]},
          {d.pins[4], d.pins[5], d.pins[6], d.pins[7]}};
}
constexpr Uart::Config uart_config(const Device& d) {
  return {d.name,    d.base,    d.channel, d.pins[0], d.pins[1], d.pins[2],
          d.pins[3], d.pins[4], d.pins[5], d.pins[6], d.pins[7]};
}
constexpr Adc::Config adc_config(const Device& d) {
  return {d.name,
          d.base,
          d.channel,
          {d.pins[0], d.pins[1], d.pins[2], d.pins[3], d.pins[4], d.pins[5], d.pins[6], d.pins[7]}};
}
// The PLL's lock request and the lines INTWAKE can wake the chip with.
constexpr SystemControl::Config system_control_config(const Device& d) {
  return {d.channel,
          {vic_channel::kEint0, vic_channel::kEint1, vic_channel::kEint2},
          vic_channel::kRtc};
}

constexpr Timer::Config timer_config(std::string_view name) {
  return timer_config(device(name));
}
constexpr Uart::Config uart_config(std::string_view name) {
  return uart_config(device(name));
}

}  // namespace sim::lpc2103
