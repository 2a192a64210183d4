// LPC2103 register map: addresses and bit names as the chip's user manual
// names them, written for this firmware (no vendor header).
//
// Every register access in the firmware goes through reg(), one volatile
// 32-bit access per use, so the order of accesses a routine makes is the
// order in which its source names them. All registers here accept word
// accesses; byte-wide registers (the UART's) use the low eight bits.
//
// C++ only: programs in C use the routines of the other headers.
#pragma once

#include <stdint.h>

namespace lpc {

// The one accessor: the register at `address`, read or written as a word.
inline volatile uint32_t& reg(uint32_t address) {
  return *reinterpret_cast<volatile uint32_t*>(address);
}

// Reads a register only for the read's effect (popping a FIFO, clearing a
// status). C++ does not read a volatile object named in a discarded
// expression, so `(void)reg(x)` would make no access at all.
inline void read_and_discard(uint32_t address) {
  const uint32_t value = reg(address);
  static_cast<void>(value);
}

// --- GPIO port 0 (legacy registers) -----------------------------------------
constexpr uint32_t IOPIN = 0xE0028000;  // pin levels
constexpr uint32_t IOSET = 0xE0028004;  // write 1: output high
constexpr uint32_t IODIR = 0xE0028008;  // 1: output
constexpr uint32_t IOCLR = 0xE002800C;  // write 1: output low

// --- Pin connect block --------------------------------------------------------
constexpr uint32_t PINSEL0 = 0xE002C000;  // P0.0-P0.15, two bits per pin
constexpr uint32_t PINSEL1 = 0xE002C004;  // P0.16-P0.31

// --- System control -----------------------------------------------------------
constexpr uint32_t MAMCR = 0xE01FC000;
constexpr uint32_t MAMTIM = 0xE01FC004;
constexpr uint32_t MEMMAP = 0xE01FC040;
constexpr uint32_t PLLCON = 0xE01FC080;
constexpr uint32_t PLLCFG = 0xE01FC084;
constexpr uint32_t PLLSTAT = 0xE01FC088;
constexpr uint32_t PLLFEED = 0xE01FC08C;
constexpr uint32_t PCON = 0xE01FC0C0;
constexpr uint32_t VPBDIV = 0xE01FC100;

constexpr uint32_t PLLCON_PLLE = 1u << 0;  // PLL enabled
constexpr uint32_t PLLCON_PLLC = 1u << 1;  // PLL connected
constexpr uint32_t PLLSTAT_PLOCK = 1u << 10;
constexpr uint32_t PLLFEED_FIRST = 0xAA;
constexpr uint32_t PLLFEED_SECOND = 0x55;
constexpr uint32_t MAMCR_FULL = 2;
constexpr uint32_t MEMMAP_USER_FLASH = 1;
constexpr uint32_t PCON_IDL = 1u << 0;  // Idle mode
constexpr uint32_t VPBDIV_QUARTER = 0;  // PCLK = CCLK / 4

// --- Vectored interrupt controller ---------------------------------------------
constexpr uint32_t VICIRQStatus = 0xFFFFF000;
constexpr uint32_t VICIntSelect = 0xFFFFF00C;
constexpr uint32_t VICIntEnable = 0xFFFFF010;
constexpr uint32_t VICIntEnClr = 0xFFFFF014;
constexpr uint32_t VICVectAddr = 0xFFFFF030;
constexpr uint32_t VICDefVectAddr = 0xFFFFF034;
constexpr uint32_t VICVectAddr0 = 0xFFFFF100;
constexpr uint32_t VICVectAddr1 = 0xFFFFF104;
constexpr uint32_t VICVectCntl0 = 0xFFFFF200;
constexpr uint32_t VICVectCntl1 = 0xFFFFF204;

constexpr uint32_t VIC_CHANNEL_UART0 = 6;
constexpr uint32_t VIC_CHANNEL_RTC = 13;
constexpr uint32_t VIC_UART0 = 1u << VIC_CHANNEL_UART0;  // 0x40
constexpr uint32_t VIC_RTC = 1u << VIC_CHANNEL_RTC;      // 0x2000
constexpr uint32_t VIC_ALL = 0xFFFFFFFF;
constexpr uint32_t VICVectCntl_ENABLE = 1u << 5;

// --- UART0 -------------------------------------------------------------------
constexpr uint32_t U0RBR = 0xE000C000;  // read, DLAB = 0
constexpr uint32_t U0THR = 0xE000C000;  // write, DLAB = 0
constexpr uint32_t U0DLL = 0xE000C000;  // DLAB = 1
constexpr uint32_t U0IER = 0xE000C004;  // DLAB = 0
constexpr uint32_t U0DLM = 0xE000C004;  // DLAB = 1
constexpr uint32_t U0IIR = 0xE000C008;  // read
constexpr uint32_t U0FCR = 0xE000C008;  // write
constexpr uint32_t U0LCR = 0xE000C00C;
constexpr uint32_t U0LSR = 0xE000C014;

constexpr uint32_t IER_RBR = 1u << 0;      // receive data available (and time-out)
constexpr uint32_t IIR_PENDING = 1u << 0;  // set: no interrupt pending
constexpr uint32_t IIR_ID_MASK = 0x0E;
constexpr uint32_t IIR_ID_RLS = 0x06;  // receive line status
constexpr uint32_t IIR_ID_RDA = 0x04;  // receive data available
constexpr uint32_t IIR_ID_CTI = 0x0C;  // character time-out
constexpr uint32_t LCR_8N1 = 0x03;
constexpr uint32_t LCR_DLAB = 1u << 7;
constexpr uint32_t FCR_FIFO_ENABLE = 1u << 0;
constexpr uint32_t FCR_RX_TRIGGER_8 = 2u << 6;
constexpr uint32_t LSR_RDR = 1u << 0;   // receive FIFO holds data
constexpr uint32_t LSR_THRE = 1u << 5;  // transmit holding register and FIFO empty

// --- Timers 0 and 1 (32-bit) ----------------------------------------------------
constexpr uint32_t T0IR = 0xE0004000;
constexpr uint32_t T0TCR = 0xE0004004;
constexpr uint32_t T0TC = 0xE0004008;
constexpr uint32_t T0PR = 0xE000400C;
constexpr uint32_t T1IR = 0xE0008000;
constexpr uint32_t T1TCR = 0xE0008004;
constexpr uint32_t T1TC = 0xE0008008;
constexpr uint32_t T1PR = 0xE000800C;

constexpr uint32_t T1PC = 0xE0008010;
constexpr uint32_t T1MR0 = 0xE0008018;
constexpr uint32_t T1MR1 = 0xE000801C;
constexpr uint32_t T1MR2 = 0xE0008020;
constexpr uint32_t T1MR3 = 0xE0008024;
constexpr uint32_t T1MCR = 0xE0008014;
constexpr uint32_t T1EMR = 0xE000803C;
constexpr uint32_t T1PWMCON = 0xE0008074;

// --- Timers 2 and 3 (16-bit) ----------------------------------------------------
constexpr uint32_t T2TCR = 0xE0070004;
constexpr uint32_t T2TC = 0xE0070008;
constexpr uint32_t T2PR = 0xE007000C;
constexpr uint32_t T2PC = 0xE0070010;
constexpr uint32_t T2MCR = 0xE0070014;
constexpr uint32_t T2MR0 = 0xE0070018;
constexpr uint32_t T2MR1 = 0xE007001C;
constexpr uint32_t T2MR2 = 0xE0070020;
constexpr uint32_t T2MR3 = 0xE0070024;
constexpr uint32_t T2PWMCON = 0xE0070074;
constexpr uint32_t T3TCR = 0xE0074004;
constexpr uint32_t T3TC = 0xE0074008;
constexpr uint32_t T3PR = 0xE007400C;
constexpr uint32_t T3PC = 0xE0074010;
constexpr uint32_t T3MCR = 0xE0074014;
constexpr uint32_t T3MR0 = 0xE0074018;
constexpr uint32_t T3MR1 = 0xE007401C;
constexpr uint32_t T3MR2 = 0xE0074020;
constexpr uint32_t T3MR3 = 0xE0074024;
constexpr uint32_t T3PWMCON = 0xE0074074;

constexpr uint32_t TCR_ENABLE = 1u << 0;
constexpr uint32_t TCR_STOP = 0;
constexpr uint32_t MCR_MR0R = 1u << 1;   // reset TC on a match with MR0
constexpr uint32_t MCR_MR1R = 1u << 4;   // ... MR1
constexpr uint32_t MCR_MR3R = 1u << 10;  // ... MR3
constexpr uint32_t PWMCON_ALL = 0xF;     // PWM mode on MATn.0-3

// --- Real-time clock ------------------------------------------------------------
constexpr uint32_t ILR = 0xE0024000;
constexpr uint32_t CCR = 0xE0024008;
constexpr uint32_t CIIR = 0xE002400C;
constexpr uint32_t AMR = 0xE0024010;
constexpr uint32_t SEC = 0xE0024020;
constexpr uint32_t MIN = 0xE0024024;
constexpr uint32_t HOUR = 0xE0024028;
constexpr uint32_t DOM = 0xE002402C;
constexpr uint32_t DOW = 0xE0024030;
constexpr uint32_t DOY = 0xE0024034;
constexpr uint32_t MONTH = 0xE0024038;
constexpr uint32_t YEAR = 0xE002403C;
constexpr uint32_t ALSEC = 0xE0024060;
constexpr uint32_t ALMIN = 0xE0024064;
constexpr uint32_t ALHOUR = 0xE0024068;
constexpr uint32_t ALDOY = 0xE0024074;
constexpr uint32_t ALYEAR = 0xE002407C;
constexpr uint32_t PREINT = 0xE0024080;
constexpr uint32_t PREFRAC = 0xE0024084;

constexpr uint32_t ILR_RTCCIF = 1u << 0;  // counter increment flag
constexpr uint32_t ILR_RTCALF = 1u << 1;  // alarm flag
constexpr uint32_t CCR_CLKEN = 1u << 0;
constexpr uint32_t CCR_CLKSRC_32K = 1u << 4;  // clocked by the 32.768 kHz oscillator
constexpr uint32_t AMR_DOM = 1u << 3;
constexpr uint32_t AMR_DOW = 1u << 4;
constexpr uint32_t AMR_MON = 1u << 6;

// --- A/D converter ---------------------------------------------------------------
constexpr uint32_t AD0CR = 0xE0034000;
constexpr uint32_t AD0GDR = 0xE0034004;
constexpr uint32_t AD0STAT = 0xE0034030;

constexpr uint32_t AD0CR_CLKDIV_SHIFT = 8;  // converter clock = PCLK / (CLKDIV + 1)
constexpr uint32_t AD0CR_PDN = 1u << 21;    // converter powered
constexpr uint32_t AD0CR_START_NOW = 1u << 24;
constexpr uint32_t AD0GDR_DONE = 1u << 31;
constexpr uint32_t AD0GDR_RESULT_MASK = 0xFFFF;  // RESULT in bits 15..6, as read

}  // namespace lpc
