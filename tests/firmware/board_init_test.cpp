// Board initialisation: its register accesses in their order, and the state
// it leaves (clocks, interrupt controller, pins, console).
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "board/board_pins.hpp"
#include "firmware_fixture.hpp"

namespace fwtest {
namespace {

// Register addresses, as the chip's user manual names them.
constexpr std::uint32_t IODIR = 0xE0028008, PINSEL0 = 0xE002C000, PINSEL1 = 0xE002C004,
                        MAMCR = 0xE01FC000, MAMTIM = 0xE01FC004, MEMMAP = 0xE01FC040,
                        PLLCON = 0xE01FC080, PLLCFG = 0xE01FC084, PLLSTAT = 0xE01FC088,
                        PLLFEED = 0xE01FC08C, VPBDIV = 0xE01FC100, VICIntSelect = 0xFFFFF00C,
                        VICIntEnable = 0xFFFFF010, VICIntEnClr = 0xFFFFF014,
                        VICVectAddr = 0xFFFFF030, VICDefVectAddr = 0xFFFFF034,
                        VICVectAddr0 = 0xFFFFF100, VICVectAddr1 = 0xFFFFF104,
                        VICVectCntl0 = 0xFFFFF200, VICVectCntl1 = 0xFFFFF204, U0RBR = 0xE000C000,
                        U0DLL = 0xE000C000, U0IER = 0xE000C004, U0DLM = 0xE000C004,
                        U0IIR = 0xE000C008, U0FCR = 0xE000C008, U0LCR = 0xE000C00C,
                        U0LSR = 0xE000C014, T0TCR = 0xE0004004, T0PR = 0xE000400C,
                        T1TCR = 0xE0008004, T1TC = 0xE0008008, T1PR = 0xE000800C, T1PC = 0xE0008010,
                        T1MCR = 0xE0008014, T1MR0 = 0xE0008018, T1MR1 = 0xE000801C,
                        T1MR2 = 0xE0008020, T1MR3 = 0xE0008024, T1EMR = 0xE000803C,
                        T1PWMCON = 0xE0008074, CCR = 0xE0024008, CIIR = 0xE002400C,
                        AMR = 0xE0024010, PREINT = 0xE0024080, PREFRAC = 0xE0024084,
                        AD0STAT = 0xE0034030;

// One step of the expected sequence.
struct Step {
  enum Kind { Write, Read, Poll, Modify } kind;
  std::uint32_t addr;
  // Write: the value. Modify: a read-modify-write (one or more read/write
  // pairs) whose last write must equal `change(value read first)`.
  std::uint32_t value = 0;
  std::function<std::uint32_t(std::uint32_t)> change = {};
};

Step write(std::uint32_t a, std::uint32_t v) {
  return {Step::Write, a, v};
}
Step read(std::uint32_t a) {
  return {Step::Read, a};
}
Step poll(std::uint32_t a) {
  return {Step::Poll, a};
}
Step modify(std::uint32_t a, std::function<std::uint32_t(std::uint32_t)> f) {
  return {Step::Modify, a, 0, std::move(f)};
}

std::string describe(const sim::RegAccess& r) {
  std::ostringstream o;
  o << (r.write ? "write " : "read  ") << std::hex << "0x" << r.addr << " = 0x" << r.value;
  return o.str();
}

// Matches the trace against the steps; returns "" or what went wrong.
std::string match(const std::vector<sim::RegAccess>& trace, const std::vector<Step>& steps) {
  std::size_t i = 0;
  auto fail = [&](std::size_t step, const std::string& why) {
    std::ostringstream o;
    o << "step " << step + 1 << ": " << why << " at trace entry " << i;
    if (i < trace.size()) o << " (" << describe(trace[i]) << ")";
    return o.str();
  };
  for (std::size_t s = 0; s < steps.size(); ++s) {
    const Step& st = steps[s];
    auto is = [&](bool w) {
      return i < trace.size() && trace[i].addr == st.addr && trace[i].write == w;
    };
    switch (st.kind) {
      case Step::Write:
        if (!is(true)) return fail(s, "expected a write");
        if (trace[i].value != st.value) return fail(s, "wrong value written");
        ++i;
        break;
      case Step::Read:
        if (!is(false)) return fail(s, "expected a read");
        ++i;
        break;
      case Step::Poll:
        if (!is(false)) return fail(s, "expected polling reads");
        while (is(false)) ++i;
        break;
      case Step::Modify: {
        if (!is(false)) return fail(s, "expected the read of a read-modify-write");
        const std::uint32_t original = trace[i].value;
        std::uint32_t last = 0;
        while (is(false)) {
          ++i;
          if (!is(true)) return fail(s, "expected the write of a read-modify-write");
          last = trace[i++].value;
        }
        if (last != st.change(original)) return fail(s, "wrong value after read-modify-write");
        break;
      }
    }
  }
  if (i != trace.size()) {
    std::ostringstream o;
    o << "unexpected access after the last step: " << describe(trace[i]);
    return o.str();
  }
  return "";
}

class BoardInit : public Firmware {
 protected:
  std::vector<Step> expected() {
    const auto mask_pins = [](std::uint32_t v) { return v & 0x9800000F; };
    // A field of Timer1's match pins in its match function (10) goes back to
    // GPIO; any other function stays.
    const auto release = [](std::vector<unsigned> shifts) {
      return [shifts](std::uint32_t v) {
        for (unsigned s : shifts)
          if (((v >> s) & 3) == 2) v &= ~(3u << s);
        return v;
      };
    };
    // One line per step of the sequence, numbered as documented.
    // clang-format off
    return {
        modify(IODIR, mask_pins),                                    // 1
        write(PLLCFG, 0x22), write(PLLCON, 1),                       // 2, 3
        write(PLLFEED, 0xAA), write(PLLFEED, 0x55),                  // 4
        poll(PLLSTAT),                                               // 5
        write(PLLCON, 3), write(PLLFEED, 0xAA), write(PLLFEED, 0x55),  // 6, 7
        write(MAMTIM, 3), write(MAMCR, 2), write(VPBDIV, 0), write(MEMMAP, 1),  // 8-11
        write(VICIntEnClr, 0xFFFFFFFF),                              // 12
        // Added: ends an interrupt service a fault restart left open, so the
        // console's slot is not masked for ever (see the fault tests).
        write(VICVectAddr, 0),
        write(VICIntSelect, 0),                                      // 13
        write(VICDefVectAddr, sym("UNDEF_Routine")),                 // 14
        modify(PINSEL0, [](std::uint32_t v) { return (v & ~0xFu) | 0x5; }),  // 15
        write(U0IER, 0),                                             // 16
        read(U0IIR), read(U0RBR), read(U0LSR),                       // 17
        write(U0LCR, 0x80), write(U0DLL, 49), write(U0DLM, 0), write(U0LCR, 3),  // 18-21
        write(U0FCR, 0x81),                                          // 22
        write(VICIntEnable, 0x40), write(VICVectCntl0, 0x26),        // 23, 24
        write(VICVectAddr0, sym("uart0ISR")),                        // 25
        write(U0IER, 1),                                             // 27
        // Added: Timer1 back from the hardware PWM before it is made the
        // millisecond clock again. The match pins first (P0.13, then P0.19
        // and P0.20), so no pin is driven by a PWM output being stopped;
        // the prescale counter last, just before the prescaler is set.
        modify(PINSEL0, release({26})), modify(PINSEL1, release({6, 8})),
        write(T1PWMCON, 0), write(T1MCR, 0), write(T1EMR, 0),
        write(T1MR0, 0), write(T1MR1, 0), write(T1MR2, 0), write(T1MR3, 0),
        write(T1PC, 0),
        write(T1PR, 14999), write(T1TC, 0), write(T1TCR, 1),         // 28-30
        write(T0PR, 14), write(T0TCR, 1),                            // 31, 32
        write(PREINT, 456), read(PREINT), write(PREFRAC, 25024),     // 33, 34
        write(AD0STAT, 0),                                           // 35
        modify(PINSEL1, [](std::uint32_t v) { return v | 0x003FF000; }),  // 36
        modify(PINSEL0, [](std::uint32_t v) { return v | 0x03F00000; }),  // 37
        write(VICVectAddr1, sym("RTC_ISR")), write(VICVectCntl1, 0x2D),  // 38, 39
        write(CIIR, 0), write(AMR, 0x58), write(CCR, 0x11),          // 40-42
        modify(IODIR, mask_pins),                                    // 43
    };
    // clang-format on
  }

  std::vector<sim::RegAccess> trace_of_init() {
    m.clear_register_trace();
    m.trace_registers(true);
    call("init_velmora");
    m.trace_registers(false);
    return m.register_trace();
  }
};

TEST_F(BoardInit, RegisterAccessesInTheirOrder) {
  ASSERT_TRUE(m.run_to("main", 10 * kPicosPerMilli));
  EXPECT_EQ(match(trace_of_init(), expected()), "");
}

TEST_F(BoardInit, LeavesTheClocksInterruptsAndPins) {
  ASSERT_TRUE(m.run_to("main", 10 * kPicosPerMilli));
  EXPECT_EQ(m.clocks().cclk_hz(), 20'000'000u) << "oscillator until the PLL is connected";
  m.write32(IODIR, 0xFFFFFFFF);  // every pin an output, as a previous run might leave them
  call("init_velmora");
  EXPECT_EQ(m.clocks().cclk_hz(), 60'000'000u);
  EXPECT_EQ(m.clocks().pclk_hz(), 15'000'000u);
  EXPECT_EQ(m.read32(VICIntEnable), 0x40u) << "only the console's channel";
  EXPECT_EQ(m.read32(IODIR), 0x9800000Fu) << "every board pin an input";
  EXPECT_FALSE(m.cpsr() & 0x80) << "IRQ unmasked";
  EXPECT_TRUE(m.cpsr() & 0x40) << "FIQ still masked";
}

TEST_F(BoardInit, SecondCallWithThePllConnectedEndsAt60MHz) {
  boot();
  // Timer1's match pins as a restart may find them: P0.13 and P0.20 on their
  // match outputs (10), P0.19 in another function (01), which stays.
  m.write32(PINSEL0, m.read32(PINSEL0) | 2u << 26);
  m.write32(PINSEL1, (m.read32(PINSEL1) & ~(0xFu << 6)) | 2u << 8 | 1u << 6);
  const auto trace = trace_of_init();
  EXPECT_EQ(match(trace, expected()), "");
  EXPECT_EQ(m.clocks().cclk_hz(), 60'000'000u);
  EXPECT_EQ(m.read32(PINSEL0) & (3u << 26), 0u);
  EXPECT_EQ(m.read32(PINSEL1) & (0xFu << 6), 1u << 6);
}

// HWPWM on eight channels takes Timer1 and the compass line's pin; the
// restart's initialisation hands both back: milliseconds from 0 with no
// period reset, and P0.13 a GPIO pin that the walkthrough pulses.
TEST_F(BoardInit, RestartGivesBackTheMillisecondClockHardwarePwmTook) {
  constexpr unsigned kCompassLine = 13;
  boot();
  const std::vector<std::uint8_t> list = {10, 0, 0, 0, 20, 0, 0, 0, 30, 0, 0, 0, 40, 0, 0, 0,
                                          25, 0, 0, 0, 15, 0, 0, 0, 35, 0, 0, 0, 5,  0, 0, 0};
  m.write_block(kScratch, list);
  call("HWPWM", {50, 8, kScratch});
  ASSERT_EQ(m.read32(PINSEL0) & (3u << 26), 2u << 26) << "P0.13 is MAT1.1";
  m.write32(kScratch + 0x100, 0xE7F000F0);  // an undefined instruction: restart
  m.clear_console_output();
  EXPECT_FALSE(m.call(kScratch + 0x100, {}, 100 * kPicosPerMilli).has_value());
  ASSERT_TRUE(m.run_until_output(kNorth, 2 * kPicosPerSecond)) << m.console_text();

  EXPECT_EQ(m.read32(T1PR), 14'999u);
  EXPECT_EQ(m.read32(T1MCR), 0u) << "no reset at the PWM period";
  EXPECT_EQ(m.read32(T1PWMCON), 0u);
  EXPECT_EQ(m.read32(T1EMR), 0u);
  for (unsigned n = 0; n < 4; ++n) EXPECT_EQ(m.read32(T1MR0 + 4 * n), 0u) << "T1MR" << n;
  EXPECT_LT(m.read32(T1PC), 15'000u);
  EXPECT_EQ(m.read32(PINSEL0) & (3u << 26), 0u) << "P0.13 (board pin 10) is GPIO again";
  EXPECT_EQ(m.read32(PINSEL1) & (0xFu << 6), 0u) << "P0.19, P0.20 are GPIO again";
  const std::uint32_t ms = m.read32(T1TC);
  m.run_for(120 * kPicosPerMilli);
  EXPECT_NEAR(static_cast<std::int32_t>(m.read32(T1TC) - ms), 120, 1)
      << "T1TC counts milliseconds past 50";

  m.nets().keep_history(kCompassLine);
  m.console_input("c");
  ASSERT_TRUE(m.run_until_output("Point robot east", 2 * kPicosPerSecond)) << m.console_text();
  const auto& edges = m.nets().history(kCompassLine);
  ASSERT_EQ(edges.size(), 2u) << "one 500 ms low pulse on the compass line";
  EXPECT_FALSE(edges[0].level);
  EXPECT_TRUE(edges[1].level);
  EXPECT_NEAR(micros(edges[1].time - edges[0].time), 500'000, 100);
}

TEST_F(BoardInit, SimulatorsBoardPinNamesFollowTheImagesPinTable) {
  // "pin10" on the simulator's command line is what gpioPinMap[10] selects.
  for (unsigned n = 0; n < board::kBoardPinCount; ++n) {
    EXPECT_EQ(m.read32(sym("gpioPinMap") + 4 * n), 1u << board::kPortPinOf[n]) << "pin" << n;
    EXPECT_EQ(m.nets().net("pin" + std::to_string(n)), board::kPortPinOf[n]);
  }
}

TEST_F(BoardInit, ByteArrivingBeforeIrqIsUnmaskedReachesTheRing) {
  ASSERT_TRUE(m.run_to("main", 10 * kPicosPerMilli));
  m.trace_registers(true);
  // Stop once the receive interrupt is enabled in the UART (step 27); IRQ is
  // still masked in the processor until the last step.
  const auto receive_enabled = [&] {
    for (const auto& r : m.register_trace())
      if (r.write && r.addr == U0IER && r.value == 1) return true;
    return false;
  };
  ASSERT_TRUE(m.run_until(receive_enabled, 10 * kPicosPerMilli));
  ASSERT_TRUE(m.cpsr() & 0x80) << "stopped too late: IRQ already unmasked";
  m.trace_registers(false);
  // Hold the processor here (IRQ still masked) while the byte crosses the
  // wire: a spin loop in scratch RAM, about 2 ms at 60 MHz.
  m.write_block(kScratch, {0x01, 0x00, 0x50, 0xE2,    // loop: subs r0, r0, #1
                           0xFD, 0xFF, 0xFF, 0x1A,    //       bne loop
                           0x1E, 0xFF, 0x2F, 0xE1});  //       bx lr
  m.console_input("x");
  ASSERT_TRUE(m.call(kScratch, {30'000}).has_value());
  ASSERT_TRUE(m.cpsr() & 0x80);
  ASSERT_TRUE(m.read32(U0LSR) & 1) << "the byte waits in the UART";
  m.run_for(10 * kPicosPerMilli);
  EXPECT_EQ(m.read32(sym("uart0_rx_insert_idx")), 1u);
  EXPECT_EQ(m.read8(sym("uart0_rx_buffer")), 'x');
}

}  // namespace
}  // namespace fwtest
