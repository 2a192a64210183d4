// The fault handlers, each entered the way the chip enters it: the exact
// line on the console, then the restart of the program or the halt; and the
// simulator's own report of each fault, naming the instruction.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware_fixture.hpp"

namespace fwtest {
namespace {

constexpr std::uint32_t kCode = kScratch + 0x100;  // test code goes here
constexpr std::uint32_t kUndecoded = 0x00100000;   // reserved space: aborts

constexpr std::uint32_t VICIntSelect = 0xFFFFF00C, VICIntEnable = 0xFFFFF010,
                        VICSoftInt = 0xFFFFF018;
constexpr std::uint32_t U0LSR = 0xE000C014, LSR_TEMT = 1u << 6;

class Faults : public Firmware {
 protected:
  std::vector<sim::Fault> faults;

  void SetUp() override {
    Firmware::SetUp();
    m.set_fault_listener([this](const sim::Fault& f) { faults.push_back(f); });
    boot();
    m.clear_console_output();
    ASSERT_TRUE(faults.empty()) << "the walkthrough's start-up takes no fault";
  }

  // The one fault the simulator saw since the last call.
  void expect_fault(sim::FaultKind kind, std::optional<std::uint32_t> addr, std::uint32_t data = 0,
                    bool write = false) {
    ASSERT_EQ(faults.size(), 1u);
    const sim::Fault& f = faults[0];
    EXPECT_EQ(f.kind, kind) << sim::fault_kind_name(f.kind);
    if (addr) {
      EXPECT_EQ(f.address, *addr);
    }
    if (kind == sim::FaultKind::DataAbort) {
      EXPECT_EQ(f.data_addr, data);
      EXPECT_EQ(f.write, write);
    }
    faults.clear();
  }

  void put_arm(std::vector<std::uint32_t> words) {
    std::vector<std::uint8_t> bytes;
    for (auto w : words)
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    m.write_block(kCode, bytes);
  }

  void put_thumb(std::vector<std::uint16_t> halves) {
    std::vector<std::uint8_t> bytes;
    for (auto h : halves) {
      bytes.push_back(static_cast<std::uint8_t>(h));
      bytes.push_back(static_cast<std::uint8_t>(h >> 8));
    }
    m.write_block(kCode, bytes);
  }

  // After a restarting fault: the walkthrough starts again and the console
  // still takes keys.
  void expect_restart_and_live_console(const std::string& line) {
    ASSERT_TRUE(m.run_until_output(kNorth, 2 * kPicosPerSecond)) << m.console_text();
    EXPECT_EQ(m.console_text().substr(0, line.size() + std::string(kNorth).size()), line + kNorth);
    EXPECT_EQ(m.read32(sym("save_regs")), 0u) << "save_regs cleared by the restart";
    m.console_input("c");
    EXPECT_TRUE(m.run_until_output("Point robot east", 2 * kPicosPerSecond))
        << "console deaf after the restart: " << m.console_text();
  }

  // After a stopping fault: nothing more is sent, whatever is typed.
  void expect_halt(const std::string& line) {
    m.run_for(50 * kPicosPerMilli);
    EXPECT_EQ(m.console_text(), line);
    m.console_input("cccc");
    m.run_for(200 * kPicosPerMilli);
    EXPECT_EQ(m.console_text(), line) << "the board must stop responding";
  }
};

TEST_F(Faults, RestartingHandlersPrintTheRawLinkRegister) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> arm;
    std::vector<std::uint16_t> thumb;
    std::uint32_t target;  // call address (bit 0: Thumb)
    std::vector<std::uint32_t> args;
    std::string line;
    sim::FaultKind kind;  // what the simulator reports, at the instruction
    std::uint32_t data = 0;
    bool write = false;
  };
  using K = sim::FaultKind;
  const Case cases[] = {
      {"undefined ARM instruction",
       {0xE7F000F0},
       {},
       kCode,
       {},
       "Undefined routine 40000104\n",
       K::Undefined},
      {"undefined Thumb instruction",
       {},
       {0xDE00},
       kCode | 1,
       {},
       "Undefined routine 40000102\n",
       K::Undefined},
      {"ARMv5 instruction (CLZ)",
       {0xE16F0F11},
       {},
       kCode,
       {},
       "Undefined routine 40000104\n",
       K::Undefined},
      {"prefetch abort", {}, {}, kUndecoded, {}, "Prefetch Abort 100004\n", K::PrefetchAbort},
      // ldr r0, [r1] with r1 in reserved space; then bx lr
      {"data abort (load)",
       {0xE5910000, 0xE12FFF1E},
       {},
       kCode,
       {0, kUndecoded},
       "Data Abort 40000108\n",
       K::DataAbort,
       kUndecoded},
      // str r0, [r1] with r1 in flash: the memory accelerator aborts CPU stores
      {"data abort (store to flash)",
       {0xE5810000, 0xE12FFF1E},
       {},
       kCode,
       {0, 0x1000},
       "Data Abort 40000108\n",
       K::DataAbort,
       0x1000,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.arm.empty()) put_arm(c.arm);
    if (!c.thumb.empty()) put_thumb(c.thumb);
    EXPECT_FALSE(m.call(c.target, c.args, 100 * kPicosPerMilli).has_value());
    expect_fault(c.kind, c.target & ~1u, c.data, c.write);
    expect_restart_and_live_console(c.line);
    EXPECT_TRUE(faults.empty()) << "the restarted walkthrough runs clean";
    faults.clear();
    m.reset();
    boot();
    m.clear_console_output();
  }
}

TEST_F(Faults, StrayInterruptTakesTheDefaultVector) {
  // Channel 1 (software only) enabled with no vector slot; the test code
  // raises it, then spins on one branch: whenever the IRQ is taken, the
  // instruction that would run next is that branch at kCode + 4, so the
  // IRQ link register reads kCode + 8.
  m.write32(VICIntEnable, 1u << 1);
  put_arm({0xE5801000, 0xEAFFFFFE});  // str r1, [r0]; b .
  EXPECT_FALSE(m.call(kCode, {VICSoftInt, 1u << 1}, 100 * kPicosPerMilli).has_value());
  ASSERT_FALSE(faults.empty());
  EXPECT_EQ(faults[0].channels, 1u << 1);
  expect_fault(sim::FaultKind::StrayIrq, kCode + 4);
  expect_restart_and_live_console("Undefined routine 40000108\n");
}

TEST_F(Faults, TheRestartWaitsUntilTheLineIsOnTheWire) {
  // The restarted initialisation reprograms the clocks: nothing of the line
  // may still be in the transmitter when the handler jumps to 0.
  put_arm({0xE7F000F0});
  EXPECT_FALSE(m.call(kCode, {}, kPicosPerMicro).has_value());
  ASSERT_TRUE(m.run_to_address(0, 100 * kPicosPerMilli));
  EXPECT_TRUE(m.read32(U0LSR) & LSR_TEMT) << "transmitter still busy at the restart";
  EXPECT_EQ(m.console_text(), "Undefined routine 40000104\n") << "every stop bit sent";
}

TEST_F(Faults, SoftwareInterruptHalts) {
  put_arm({0xEF000000});  // swi 0
  EXPECT_FALSE(m.call(kCode, {}, 100 * kPicosPerMilli).has_value());
  expect_fault(sim::FaultKind::Swi, kCode);
  expect_halt("Software Int\r");
}

TEST_F(Faults, FastInterruptHalts) {
  // Nothing in the system routes a source to FIQ or unmasks it; the test
  // does both, as a stray program might.
  m.write32(VICIntSelect, 1u << 1);
  m.write32(VICIntEnable, 1u << 1);
  m.set_cpsr(m.cpsr() & ~0x40u);
  m.write32(VICSoftInt, 1u << 1);
  expect_halt("Fast Int\r");
  expect_fault(sim::FaultKind::Fiq, std::nullopt);
}

TEST_F(Faults, FaultInsideTheConsoleInterruptStillLeavesALiveConsole) {
  // Stop in the receive body, as it serves a key (VIC slot 0 acknowledged
  // and in service), and fault there.
  put_arm({0xE7F000F0});
  m.console_input("x");
  ASSERT_TRUE(m.run_to("doUart0Stuff", 100 * kPicosPerMilli));
  ASSERT_EQ(m.cpsr() & 0x1F, 0x12u) << "in IRQ mode";
  m.set_cpsr(m.cpsr() & ~0x20u);  // ARM state for the ARM test instruction
  m.set_reg(15, kCode);
  ASSERT_TRUE(m.run_until_output("Undefined routine 40000104\n", 100 * kPicosPerMilli))
      << m.console_text();
  m.clear_console_output();
  expect_restart_and_live_console("");
}

}  // namespace
}  // namespace fwtest
