// The test harness itself: calls by the procedure-call standard, stopping
// at an address, memory and register access, the console side, the register
// trace, the IAP entry and the remapped vectors; a second UART driven
// through its registers, with serial devices on its pins.
#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core_fixture.hpp"
#include "io/vcd.hpp"
#include "parts/serial.hpp"

namespace coretest {
namespace {

constexpr std::uint32_t T0MR1 = 0xE000401C, MEMMAP = 0xE01FC040;

class Harness : public Booted {
 protected:
  Harness() : Booted("uart.elf") {}
};

TEST_F(Harness, CallPassesSixArgumentsAndPutsTheCallerBack) {
  // r0 = a + b + c + d + [sp] + [sp, #4]
  put_arm({0xE0800001, 0xE0800002, 0xE0800003, 0xE59DC000, 0xE080000C, 0xE59DC004, 0xE080000C,
           kArmBxLr});
  std::uint32_t before[16];
  for (unsigned r = 0; r < 16; ++r) before[r] = m.reg(r);
  const std::uint32_t cpsr = m.cpsr();
  EXPECT_EQ(m.call(kCode, {1, 2, 3, 4, 50, 600}), 660u);
  for (unsigned r = 0; r < 16; ++r) EXPECT_EQ(m.reg(r), before[r]) << "r" << r;
  EXPECT_EQ(m.cpsr(), cpsr);
}

TEST_F(Harness, CallsThumbCodeByAddressBitZero) {
  put_thumb({0x1840, kThumbBxLr});  // adds r0, r0, r1; bx lr
  EXPECT_EQ(m.call(kCode | 1, {40, 2}), 42u);
  EXPECT_FALSE(m.cpsr() & kT) << "the interrupted ARM code stays ARM";
}

TEST_F(Harness, RunToAddressStopsBeforeTheInstruction) {
  put_arm({0xE3A00001, 0xE3A01002, 0xE3A02003, 0xE3A03004, 0xEAFFFFFE});  // movs; b .
  m.write32(kCode + 0x100, 0);
  m.set_reg(0, 0);
  m.set_reg(2, 0);
  m.set_reg(15, kCode);
  ASSERT_TRUE(m.run_to_address(kCode + 8, kPicosPerMilli));
  EXPECT_EQ(m.reg(15), kCode + 8);
  EXPECT_EQ(m.reg(0), 1u);
  EXPECT_EQ(m.reg(2), 0u) << "the instruction at the address has not run";
  EXPECT_FALSE(m.run_to_address(kCode + 8, kPicosPerMilli)) << "never reached again";
  EXPECT_EQ(m.reg(15), kCode + 16);
}

// A debugger's single step: one instruction, whether or not a breakpoint
// sits on it or on the next one, in either instruction set.
TEST_F(Harness, StepRunsExactlyOneInstruction) {
  for (const bool thumb : {false, true}) {
    for (const bool breakpoints : {false, true}) {
      SCOPED_TRACE(std::string(thumb ? "Thumb" : "ARM") + (breakpoints ? ", breakpoints" : ""));
      const std::uint32_t size = thumb ? 2 : 4;
      // r0 = 1; r1 = 2; r2 = 3; b .
      thumb ? put_thumb({0x2001, 0x2102, 0x2203, 0xE7FE})
            : put_arm({0xE3A00001, 0xE3A01002, 0xE3A02003, 0xEAFFFFFE});
      for (unsigned r = 0; r < 3; ++r) m.set_reg(r, 0);
      m.set_cpsr((m.cpsr() & ~kT) | (thumb ? kT : 0));
      m.set_reg(15, kCode);
      for (std::uint32_t a = kCode; breakpoints && a < kCode + 3 * size; a += size)
        m.set_breakpoint(a, true);
      for (unsigned n = 1; n <= 3; ++n) {
        m.step();
        EXPECT_EQ(m.reg(15), kCode + n * size);
        EXPECT_EQ(m.reg(n - 1), n);
        if (n < 3) {
          EXPECT_EQ(m.reg(n), 0u) << "the next instruction has not run";
        }
      }
      for (std::uint32_t a = kCode; a < kCode + 3 * size; a += size) m.set_breakpoint(a, false);
    }
  }
}

// A breakpoint in a busy-wait loop: every arrival stops a run, and stepping
// from it goes one instruction on, with or without fast-forwarding.
TEST_F(Harness, BreakpointsAndStepsInsideAPollLoop) {
  for (const bool thumb : {false, true}) {
    for (const bool skip : {true, false}) {
      SCOPED_TRACE(std::string(thumb ? "Thumb" : "ARM") + (skip ? ", skipping" : ""));
      const std::uint32_t size = thumb ? 2 : 4;
      // loop: ldr r1, [r4]; cmp r1, #1; bne loop; b .
      thumb ? put_thumb({0x6821, 0x2901, 0xD1FC, 0xE7FE})
            : put_arm({0xE5941000, 0xE3510001, 0x1AFFFFFC, 0xEAFFFFFE});
      m.set_skip_poll_loops(skip);
      m.write32(kCode + 0x100, 0);
      m.set_reg(4, kCode + 0x100);
      m.set_cpsr((m.cpsr() & ~kT) | (thumb ? kT : 0));
      m.set_reg(15, kCode);
      m.set_breakpoint(kCode, true);
      for (int lap = 0; lap < 2; ++lap) {
        const Picos before = m.now();
        ASSERT_TRUE(m.run_until_breakpoint(kPicosPerMilli)) << "lap " << lap;
        EXPECT_EQ(m.reg(15), kCode);
        EXPECT_LT(m.now() - before, kPicosPerMicro) << "stopped at the next arrival";
        for (const std::uint32_t next : {kCode + size, kCode + 2 * size, kCode}) {
          const Picos t = m.now();
          m.step();
          EXPECT_EQ(m.reg(15), next);
          EXPECT_LT(m.now() - t, kPicosPerMicro) << "one instruction's time";
        }
      }
      m.set_breakpoint(kCode, false);
    }
  }
}

TEST_F(Harness, RunUntilSeesStoresAsTheyHappen) {
  // str r1, [r0]; add r1, r1, #1; b .-8
  put_arm({0xE5801000, 0xE2811001, 0xEAFFFFFC});
  const std::uint32_t cell = kCode + 0x100;
  m.set_reg(0, cell);
  m.set_reg(1, 0);
  m.set_reg(15, kCode);
  ASSERT_TRUE(m.run_until([&] { return m.read32(cell) == 1000; }, kPicosPerSecond));
  EXPECT_LE(m.read32(cell), 1000u);
}

TEST_F(Harness, MemoryAccessByRegion) {
  m.write32(0x40001800, 0xCAFEF00D);
  EXPECT_EQ(m.read32(0x40001800), 0xCAFEF00Du);
  EXPECT_EQ(m.read16(0x40001802), 0xCAFEu);
  EXPECT_EQ(m.read8(0x40001801), 0xF0u);
  // Flash is written as a programmer writes it, and the CPU then runs it.
  put_arm({0xE3A0002A, kArmBxLr}, 0x6000);  // mov r0, #42; bx lr
  EXPECT_EQ(m.call(0x6000, {}), 42u);
  put_arm({0xE3A00007, kArmBxLr}, 0x6000);
  EXPECT_EQ(m.call(0x6000, {}), 7u) << "reprogrammed code runs, not a stale translation";
  // Peripheral registers: a bus access without the CPU.
  m.write32(T0MR1, 1234);
  EXPECT_EQ(m.read32(T0MR1), 1234u);
  EXPECT_EQ(m.read32(0x7FFFFFF0) & 0xFFFF, 0x4770u) << "boot block readable";
  EXPECT_THROW(m.write32(0x7FFFE000, 0), std::out_of_range);
  EXPECT_THROW(m.read32(0x00100000), std::out_of_range);
  EXPECT_THROW(m.read32(0xE0040000), std::out_of_range) << "unassigned APB slot";
  EXPECT_THROW(m.write_block(0x40001FFE, {1, 2, 3, 4}), std::out_of_range);
}

TEST_F(Harness, ConsoleInputIsPacedAtTheCharacterTime) {
  ASSERT_TRUE(m.run_until_output("hello\n", 20 * kPicosPerMilli));
  m.clear_console_output();
  const Picos char_time = m.chip().console().char_time();
  EXPECT_EQ(char_time, 512 * kPicosPerMicro) << "ten bits at divisor 16, PCLK 5 MHz";
  const Picos typed = m.now();
  m.console_input("abc");
  ASSERT_TRUE(m.run_until_output("abc", 10 * kPicosPerMilli));
  const auto& out = m.console_output();
  ASSERT_EQ(out.size(), 3u);
  // Frames follow each other on RXD0 from the moment of typing; each byte
  // arrives at the middle of its stop bit, and its echo completes one
  // character time later.
  const Picos stop_middle = m.chip().console().line_format().after(19);
  for (std::size_t i = 0; i < 3; ++i) {
    const Picos arrived = typed + i * char_time + stop_middle;
    EXPECT_GE(out[i].time, arrived + char_time);
    EXPECT_LT(out[i].time, arrived + char_time + 20 * kPicosPerMicro);
  }
  EXPECT_TRUE(m.run_until_output("bc", 0)) << "already there";
  EXPECT_FALSE(m.run_until_output("abcd", kPicosPerMilli));
}

// The levels a VCD records for each variable name, with their times.
std::map<std::string, std::vector<sim::Edge>> read_vcd(const std::string& text) {
  std::map<std::string, std::string> names;  // code -> name
  std::map<std::string, std::vector<sim::Edge>> waves;
  std::istringstream in(text);
  std::string line;
  Picos t = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string w, size, code, name;
    words >> w;
    if (w == "$var" && words >> w >> size >> code >> name) names[code] = name;
    if (line[0] == '#') t = std::stoull(line.substr(1));
    if ((line[0] == '0' || line[0] == '1') && names.count(line.substr(1)))
      waves[names[line.substr(1)]].push_back({t, line[0] == '1'});
  }
  return waves;
}

// The byte of the 8N1 frame whose start bit is the first fall after `from`,
// sampled at the bits' middles; the start bit's time goes to `start`.
int decode(const std::vector<sim::Edge>& wave, Picos from, Picos bit, Picos& start) {
  const auto level_at = [&](Picos t) {
    bool level = true;
    for (const auto& e : wave)
      if (e.time <= t) level = e.level;
    return level;
  };
  start = 0;
  for (const auto& e : wave)
    if (e.time >= from && !e.level) {
      start = e.time;
      break;
    }
  if (!start || level_at(start + bit / 2)) return -1;
  int byte = 0;
  for (int i = 0; i < 8; ++i) byte |= level_at(start + bit * (2 * i + 3) / 2) << i;
  return level_at(start + bit * 19 / 2) ? byte : -1;
}

TEST_F(Harness, KeysCrossRxd0AndTheirEchoCrossesTxd0InTheVcd) {
  ASSERT_TRUE(m.run_until_output("hello\n", 20 * kPicosPerMilli));
  std::ostringstream out;
  sim::VcdWriter vcd(out, m.nets(), {"P0.0", "P0.1"}, m.scheduler(), 1);  // 1 ps: exact times
  const Picos typed = m.now();
  m.console_input("K");
  ASSERT_TRUE(m.run_until_output("K", 10 * kPicosPerMilli));
  vcd.finish();
  const auto waves = read_vcd(out.str());
  ASSERT_EQ(waves.count("P0_1"), 1u) << out.str();
  ASSERT_EQ(waves.count("P0_0"), 1u) << out.str();
  const Picos bit = m.chip().console().char_time() / 10;
  Picos key = 0, echo = 0;
  EXPECT_EQ(decode(waves.at("P0_1"), typed, bit, key), 'K');
  EXPECT_EQ(key, typed) << "the terminal starts sending at once";
  EXPECT_EQ(decode(waves.at("P0_0"), typed, bit, echo), 'K');
  EXPECT_GT(echo, key + bit * 19 / 2) << "echoed after the UART sampled the stop bit";
  EXPECT_LT(echo, key + bit * 19 / 2 + 20 * kPicosPerMicro);
}

TEST_F(Harness, KeysOnP0_1UnheardWhenThePinIsNotRxd0) {
  std::vector<std::string> said;
  m.log().set_verbose(true);
  m.log().set_sink([&](sim::Log::Kind, Picos, const std::string& s) { said.push_back(s); });
  ASSERT_TRUE(m.run_until_output("hello\n", 20 * kPicosPerMilli));
  m.write32(0xE002C000, 0x1);  // PINSEL0: P0.1 back to GPIO
  m.console_input("ab");
  EXPECT_FALSE(m.run_until_output("a", 5 * kPicosPerMilli));
  int unheard = 0;
  for (const auto& s : said) unheard += s.find("not given to RXD0") != std::string::npos;
  EXPECT_EQ(unheard, 1) << "said once";
}

TEST_F(Harness, RegisterTraceHasTheCpusAccessesOnly) {
  ASSERT_TRUE(m.run_until_output("hello\n", 20 * kPicosPerMilli));
  m.trace_registers(true);
  (void)m.read32(0xE000C014);  // the harness's own access: not traced
  m.run_for(100 * kPicosPerMicro);
  m.trace_registers(false);
  const auto& t = m.register_trace();
  ASSERT_FALSE(t.empty()) << "the echo loop polls U0LSR";
  for (const auto& a : t) {
    EXPECT_EQ(a.addr, 0xE000C014u);
    EXPECT_FALSE(a.write);
    EXPECT_EQ(a.size, 4u);
    EXPECT_EQ(a.pc, sym("main"));
  }
  for (std::size_t i = 1; i < t.size(); ++i) EXPECT_GT(t[i].time, t[i - 1].time);
  const std::size_t n = t.size();
  m.run_for(100 * kPicosPerMicro);
  EXPECT_EQ(m.register_trace().size(), n) << "tracing is off";
  m.clear_register_trace();
  EXPECT_TRUE(m.register_trace().empty());
}

TEST_F(Harness, IapEntryRunsTheBootRomOrAnInstalledHandler) {
  const std::uint32_t cmd = 0x40001800, res = 0x40001900;
  m.write32(cmd, 54);  // read part ID
  m.write32(res, 0xFFFFFFFF);
  ASSERT_TRUE(m.call(0x7FFFFFF1, {cmd, res}).has_value());
  EXPECT_EQ(m.read32(res), 0u);
  EXPECT_EQ(m.read32(res + 4), 0x0004FF11u);
  m.set_iap_handler([&](std::uint32_t c, std::uint32_t r) {
    m.write32(r, m.read32(c) == 54 ? 1 : 0);  // a ROM that knows no commands
  });
  ASSERT_TRUE(m.call(0x7FFFFFF1, {cmd, res}).has_value());
  EXPECT_EQ(m.read32(res), 1u);
}

TEST_F(Harness, AnExceptionInACallbackReachesTheCallerAndTheMachineGoesOn) {
  m.set_iap_handler([](std::uint32_t, std::uint32_t) { throw std::runtime_error("boom"); });
  EXPECT_THROW(m.call(0x7FFFFFF1, {0x40001800, 0x40001900}), std::runtime_error);
  m.set_iap_handler(nullptr);
  put_arm({0xE3A0002A, kArmBxLr});  // mov r0, #42; bx lr
  EXPECT_EQ(m.call(kCode, {}), 42u);
  // Running the machine from inside its own callback is refused, not nested.
  m.set_iap_handler([&](std::uint32_t, std::uint32_t) { m.run_for(kPicosPerMicro); });
  EXPECT_THROW(m.call(0x7FFFFFF1, {0x40001800, 0x40001900}), std::logic_error);
}

TEST_F(Harness, MemmapUserRamTakesTheVectorsFromRam) {
  // RAM vectors: the undefined-instruction vector (run at 0x04) loads the
  // address of a RAM handler from 0x24, which answers 0x55 and returns.
  const std::uint32_t handler = 0x40001100;
  put_arm({0xE59FF018}, 0x40000004);  // ldr pc, [pc, #0x18]
  m.write32(0x40000024, handler);
  put_arm({0xE3A00055, 0xE1B0F00E}, handler);  // mov r0, #0x55; movs pc, lr
  put_arm({0xE7F000F0, kArmBxLr});             // undefined; bx lr
  m.write32(MEMMAP, 2);
  EXPECT_EQ(m.read32(0x04), m.read32(0x40000004)) << "the window shows RAM";
  EXPECT_EQ(m.call(kCode, {}, kPicosPerMilli), 0x55u);
  // The program's own store of a new handler's address shows in the window.
  const std::uint32_t second = 0x40001200;
  put_arm({0xE3A00066, 0xE1B0F00E}, second);    // mov r0, #0x66; movs pc, lr
  put_arm({0xE5801000, 0xE7F000F0, kArmBxLr});  // str r1, [r0]; undefined; bx lr
  EXPECT_EQ(m.call(kCode, {0x40000024, second}, kPicosPerMilli), 0x66u);
  m.write32(MEMMAP, 1);
  EXPECT_FALSE(m.call(kCode, {}, kPicosPerMilli).has_value()) << "flash vector: b .";
}

TEST_F(Harness, AttachRefusesUnknownParts) {
  EXPECT_THROW(m.attach("nosuchpart:x=1"), std::invalid_argument);
  EXPECT_THROW(m.attach(""), std::invalid_argument);
}

// The console record stays bounded over a long run: the newest bytes are
// kept (at least console_record of them, at most twice as many), and 0
// keeps none; the listener hears every byte either way.
TEST(ConsoleRecord, KeepsTheNewestBytesWithinItsBound) {
  const std::string typed = "0123456789abcdefghij";
  for (std::size_t limit : {std::size_t{0}, std::size_t{8}}) {
    SCOPED_TRACE(limit);
    sim::MachineOptions o;
    o.console_record = limit;
    sim::Machine m(o);
    m.load(image("uart.elf"));
    std::string heard;
    m.set_console_listener([&](std::uint8_t b) { heard.push_back(static_cast<char>(b)); });
    m.run_for(20 * kPicosPerMilli);
    m.console_input(typed);
    m.run_for(typed.size() * 2 * m.chip().console().char_time());
    EXPECT_EQ(heard, "hello\n" + typed);
    const std::string kept = m.console_text();
    if (limit == 0) {
      EXPECT_EQ(kept, "");
    } else {
      EXPECT_GE(kept.size(), limit);
      EXPECT_LT(kept.size(), 2 * limit);
      EXPECT_EQ(heard.substr(heard.size() - kept.size()), kept) << "the newest bytes";
      EXPECT_TRUE(m.run_until_output("ij", 0));
    }
  }
}

// The run loop's guard: a long enough series of restarts at one cycle count
// and PC ends the run with one line naming the PC; any step forward resets it.
TEST(ProgressWatch, EndsARunThatStandsStill) {
  sim::ProgressWatch w;
  auto restarts = [&](unsigned n, std::uint64_t cycles, std::uint32_t pc) {
    for (unsigned i = 0; i < n; ++i) w.after_restart(cycles, pc);
  };
  EXPECT_NO_THROW(restarts(sim::ProgressWatch::kLimit, 100, 0x40));
  EXPECT_NO_THROW(restarts(sim::ProgressWatch::kLimit, 101, 0x40)) << "time moved";
  EXPECT_NO_THROW(restarts(sim::ProgressWatch::kLimit, 101, 0x44)) << "the PC moved";
  try {
    w.after_restart(101, 0x44);
    FAIL() << "a run standing still was not stopped";
  } catch (const sim::NoProgress& e) {
    EXPECT_EQ(e.pc(), 0x44u);
    EXPECT_STREQ(e.what(), "no progress in simulated time at PC 0x00000044: run stopped");
  }
}

// UART1, programmed through its registers (the image's main only idles):
// 5 MHz PCLK / (16 x 25) = 12500 baud, 8N1, FIFOs on. A serial device on
// P0.8 receives its bytes at that rate; one on P0.9 sends, and each byte is
// in U1RBR from the middle of its stop bit. UART0's TXD0 stays idle.
TEST(SecondUart, SendsOnP0_8AndReceivesFromP0_9AtTheProgrammedRate) {
  constexpr std::uint32_t U1RBR = 0xE0010000, U1THR = U1RBR, U1DLL = U1RBR, U1DLM = 0xE0010004,
                          U1FCR = 0xE0010008, U1LCR = 0xE001000C, U1LSR = 0xE0010014,
                          PINSEL0 = 0xE002C000;
  constexpr std::uint32_t kLsrRdr = 1;
  constexpr Picos kBit = 80 * kPicosPerMicro;  // 1 / 12500 baud
  constexpr sim::NetId kTxd0 = 0, kTxd1 = 8;
  sim::Machine m;
  m.load(image("exceptions.elf"));
  m.reset();
  ASSERT_TRUE(m.run_to("main", 20 * kPicosPerMilli));
  ASSERT_EQ(m.clocks().pclk_hz(), 5'000'000u) << "the reset clocks: 20 MHz crystal / 4";
  m.write32(PINSEL0, (1u << 16) | (1u << 18));  // P0.8 TXD1, P0.9 RXD1: function 01
  m.write32(U1LCR, 0x83);                       // DLAB, 8 bits
  m.write32(U1DLL, 25);
  m.write32(U1DLM, 0);
  m.write32(U1LCR, 0x03);
  m.write32(U1FCR, 0x01);
  auto& display = dynamic_cast<sim::SerialPeer&>(m.attach("serial:rx=P0.8,baud=12500"));
  auto& sender = dynamic_cast<sim::SerialPeer&>(m.attach("serial:tx=P0.9,baud=12500"));
  m.nets().keep_history(kTxd1);
  m.nets().keep_history(kTxd0);

  const Picos sent = m.now();
  m.write32(U1THR, 'O');
  m.write32(U1THR, 'K');  // 0x4B: its last data bit is low, so its stop bit is an edge
  m.run_for(25 * kBit);
  EXPECT_EQ(display.received(), "OK");
  EXPECT_EQ(display.framing_errors(), 0u);
  EXPECT_LT(std::abs(display.worst_rate_error()), 0.1);
  const std::vector<sim::Edge>& edges = m.nets().history(kTxd1);
  ASSERT_FALSE(edges.empty());
  EXPECT_EQ(edges.front().time - sent, 0u) << "the start bit falls at the THR write";
  EXPECT_FALSE(edges.front().level);
  EXPECT_EQ(edges.back().time - sent, 19 * kBit) << "K's stop bit: two frames less one bit";
  EXPECT_TRUE(edges.back().level);
  EXPECT_TRUE(m.nets().history(kTxd0).empty()) << "UART0's pin stays idle";

  const Picos start = m.now();
  sender.send("hi");
  m.run_for(19 * kBit / 2 - kPicosPerMicro);
  EXPECT_EQ(m.read32(U1LSR) & kLsrRdr, 0u) << "h is not in before the middle of its stop bit";
  m.run_for(2 * kPicosPerMicro);
  EXPECT_EQ(m.read32(U1LSR) & kLsrRdr, kLsrRdr) << m.now() - start;
  m.run_for(10 * kBit);
  EXPECT_EQ(m.read32(U1RBR), static_cast<std::uint32_t>('h'));
  EXPECT_EQ(m.read32(U1RBR), static_cast<std::uint32_t>('i'));
  EXPECT_EQ(m.read32(U1LSR) & kLsrRdr, 0u);
}

}  // namespace
}  // namespace coretest
