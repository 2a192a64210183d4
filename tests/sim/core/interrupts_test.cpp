// Interrupts as the core takes them: IRQ through VICVectAddr with the VIC's
// priorities and acknowledge, FIQ, the link register from ARM and Thumb code,
// the latency after unmasking, lines raised outside any bus access, the
// Idle request waiting for an interrupt, and power-down.
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "chip/rtc_calendar.hpp"
#include "chip/scb.hpp"
#include "core_fixture.hpp"

namespace coretest {
namespace {

constexpr Picos kOscillatorStartup = 4096 * kPicosPerSecond / 20'000'000;  // 4096 crystal clocks

constexpr std::uint32_t VICIntSelect = 0xFFFFF00C, VICIntEnable = 0xFFFFF010,
                        VICSoftInt = 0xFFFFF018, VICVectAddr = 0xFFFFF030,
                        VICVectAddr0 = 0xFFFFF100, VICVectCntl0 = 0xFFFFF200;
constexpr std::uint32_t T0IR = 0xE0004000, T0TCR = 0xE0004004, T0MCR = 0xE0004014,
                        T0TC = 0xE0004008, T0MR0 = 0xE0004018, PCON = 0xE01FC0C0,
                        INTWAKE = 0xE01FC144;
constexpr std::uint32_t RTC_ILR = 0xE0024000, RTC_CCR = 0xE0024008, RTC_CIIR = 0xE002400C;

class Interrupts : public Booted {
 protected:
  void SetUp() override {
    Booted::SetUp();
    // Slots 0-2: irq_a (channel 1), irq_b (channel 2), irq_c (channel 3).
    const char* handlers[] = {"irq_a", "irq_b", "irq_c"};
    for (std::uint32_t slot = 0; slot < 3; ++slot) {
      m.write32(VICVectAddr0 + 4 * slot, sym(handlers[slot]));
      m.write32(VICVectCntl0 + 4 * slot, 0x20 | (slot + 1));
    }
    m.write32(VICIntEnable, 0xE);
  }

  std::string irq_log() {
    const std::uint32_t n = m.read32(sym("irq_log_n"));
    std::string s;
    for (std::uint32_t i = 0; i < n; ++i)
      s.push_back(static_cast<char>(m.read8(sym("irq_log") + i)));
    return s;
  }
  std::uint32_t record(unsigned word) { return m.read32(sym("record") + 4 * word); }

  void unmask() { m.set_cpsr(m.cpsr() & ~kI); }
};

TEST_F(Interrupts, VectorsByPriorityAndWaitsForTheAcknowledge) {
  m.write32(sym("irq_b_acks"), 0);  // irq_b returns without writing VICVectAddr
  m.write32(VICSoftInt, 0xE);       // all three at once
  unmask();
  m.run_for(100 * kPicosPerMicro);
  EXPECT_EQ(irq_log(), "ab") << "irq_c (lower than b) waits for b's acknowledge";
  m.write32(VICVectAddr, 0);  // acknowledge b
  m.run_for(100 * kPicosPerMicro);
  EXPECT_EQ(irq_log(), "abc");
}

TEST_F(Interrupts, IrqFromArmCodeLinksPastTheNextInstruction) {
  const std::uint32_t main = sym("main");  // "b main": the loop the CPU sits in
  m.write32(sym("irq_b_acks"), 1);
  m.write32(VICSoftInt, 1u << 2);
  unmask();
  m.run_for(50 * kPicosPerMicro);
  EXPECT_EQ(irq_log(), "b");
  EXPECT_EQ(record(0), 5u);
  EXPECT_EQ(record(1), main + 4) << "LR_irq = next instruction + 4";
  EXPECT_EQ(record(2) & (kModeMask | kI | kT), static_cast<std::uint32_t>(Mode::Sys));
  EXPECT_EQ(record(3) & (kModeMask | kI), static_cast<std::uint32_t>(Mode::Irq) | kI);
  EXPECT_EQ(record(4), sym("stack_irq"));
  EXPECT_EQ(m.reg(15), main) << "SUBS PC, LR, #4 returned to the loop";
}

TEST_F(Interrupts, IrqFromThumbCodeReturnsToThumb) {
  put_thumb({0xE7FE});  // b .
  m.set_cpsr((m.cpsr() & ~kI) | kT);
  m.set_reg(15, kCode);
  m.write32(sym("irq_b_acks"), 1);
  m.run_for(20 * kPicosPerMicro);
  m.write32(VICSoftInt, 1u << 1);
  m.run_for(20 * kPicosPerMicro);
  EXPECT_EQ(irq_log(), "a");
  EXPECT_EQ(record(1), kCode + 4);
  EXPECT_TRUE(record(2) & kT) << "SPSR holds the Thumb state";
  EXPECT_EQ(m.reg(15), kCode);
  EXPECT_TRUE(m.cpsr() & kT);
}

TEST_F(Interrupts, TakenRightAfterTheInstructionThatUnmasks) {
  // msr cpsr_c, #0x1F (System, I and F clear); then eight movs; b .
  std::vector<std::uint32_t> code = {0xE321F01F};
  for (int i = 0; i < 8; ++i) code.push_back(0xE3A00000 | static_cast<std::uint32_t>(i));
  code.push_back(0xEAFFFFFE);
  put_arm(code);
  m.write32(VICSoftInt, 1u << 1);  // pending while masked
  m.run_for(20 * kPicosPerMicro);
  EXPECT_EQ(irq_log(), "");
  m.set_reg(15, kCode);
  m.run_for(20 * kPicosPerMicro);
  EXPECT_EQ(irq_log(), "a");
  EXPECT_EQ(record(1), kCode + 8) << "no instruction after the MSR ran first";
}

TEST_F(Interrupts, LineRaisedOutsideAnyBusAccessIsTaken) {
  // A model raising its request between runs (no register access, no event):
  // the VIC pushes the line to the core, nobody has to tell it.
  m.set_cpsr(m.cpsr() & ~kI);
  m.run_for(20 * kPicosPerMicro);
  ASSERT_EQ(irq_log(), "");
  m.chip().interrupts().set_source(1, true);
  const Picos raised = m.now();
  ASSERT_TRUE(m.run_to_address(sym("irq_a"), 100 * kPicosPerMicro));
  EXPECT_LT(m.now() - raised, 2 * kPicosPerMicro) << "within a few instructions";
  m.chip().interrupts().set_source(1, false);
  m.run_for(50 * kPicosPerMicro);
  EXPECT_EQ(irq_log(), "a");
}

// An interrupt is taken after the instruction running when its line rises:
// a timer match in a run of 5-cycle instructions (LDM of three registers)
// enters 0 to 4 cycles late by the phase of the rise, and in a run of 1-cycle
// ones at the next cycle, whatever the phase. With PCLK = CCLK the matches
// step by one cycle, so five of them meet each phase of the 5-cycle run once.
TEST_F(Interrupts, EntryWaitsOnlyForTheInstructionRunningAtTheRise) {
  constexpr std::uint32_t T0PR = 0xE000400C, MAMCR = 0xE01FC000, MAMTIM = 0xE01FC004,
                          APBDIV = 0xE01FC100;
  // Flash without wait states: the vector's and the handler's fetches cost
  // the same whatever the flash buffers hold from the run before.
  m.write32(MAMCR, 0);
  m.write32(MAMTIM, 1);
  constexpr std::uint32_t kLdm3 = 0xE890000E, kAddR5 = 0xE2855001;  // ldmia r0, {r1-r3}
  m.write32(VICVectCntl0, 0x20 | 4);                                // slot 0: timer 0
  m.write32(VICIntEnable, 1u << 4);
  m.write32(T0PR, 0);
  m.write32(T0MCR, 1);   // interrupt on MR0
  m.write32(APBDIV, 1);  // PCLK = CCLK: the match rises on the core's cycle grid
  const Picos cclk = kPicosPerSecond / m.clocks().cclk_hz();
  ASSERT_EQ(m.clocks().pclk_hz(), m.clocks().cclk_hz());
  auto lateness = [&](std::uint32_t insn, std::uint32_t match) {
    std::vector<std::uint32_t> code(200, insn);
    code.push_back(0xEAFFFF36);  // b kCode
    put_arm(code);
    m.set_cpsr((m.cpsr() & ~0x1Fu) | 0x13 | kI);  // SVC, masked, ARM
    m.set_reg(0, 0x40000800);
    m.set_reg(15, kCode);
    m.write32(T0IR, 1);
    m.write32(VICVectAddr, 0);
    m.write32(T0TCR, 2);
    m.write32(T0MR0, match);
    unmask();
    m.write32(T0TCR, 1);
    const Picos rises = m.now() + match * cclk;
    EXPECT_TRUE(m.run_to_address(sym("irq_a"), kPicosPerMilli));
    return static_cast<long>((m.now() - rises) / cclk);
  };
  std::vector<long> ldm, add;
  for (std::uint32_t match = 30; match < 35; ++match) {
    ldm.push_back(lateness(kLdm3, match));
    add.push_back(lateness(kAddR5, match));
  }
  const long fastest = *std::min_element(ldm.begin(), ldm.end());
  std::vector<long> phases;
  for (long l : ldm) phases.push_back(l - fastest);
  std::sort(phases.begin(), phases.end());
  EXPECT_EQ(phases, (std::vector<long>{0, 1, 2, 3, 4})) << "one entry per phase of the LDM";
  for (long l : add)
    EXPECT_EQ(l, fastest) << "the entry's own cycles, as after an LDM that ends "
                             "at the rise";
}

TEST_F(Interrupts, FiqBeforeIrqAndItsOwnBank) {
  m.write32(VICIntSelect, 1u << 3);  // channel 3 to FIQ
  m.write32(VICIntEnable, 1u << 3);
  m.write32(sym("fiq_clear"), 1u << 3);
  m.write32(sym("irq_b_acks"), 1);
  m.write32(VICSoftInt, (1u << 3) | (1u << 2));
  m.set_cpsr(m.cpsr() & ~(kI | kF));
  m.run_for(50 * kPicosPerMicro);
  // The FIQ handler ran first (its record was then overwritten by irq_b's),
  // so check the order through the IRQ record's SPSR: irq_b interrupted the
  // main loop, not the FIQ handler.
  EXPECT_EQ(irq_log(), "b");
  EXPECT_EQ(record(5), 2u) << "two exceptions in all";
  EXPECT_EQ(record(2) & kModeMask, static_cast<std::uint32_t>(Mode::Sys));
  EXPECT_EQ(m.read32(VICSoftInt) & (1u << 3), 0u) << "the FIQ handler cleared its source";
}

TEST_F(Interrupts, FiqMasksFiqAndIrq) {
  m.write32(VICIntSelect, 1u << 3);
  m.write32(VICIntEnable, 1u << 3);
  m.write32(sym("fiq_clear"), 1u << 3);
  m.write32(VICSoftInt, 1u << 3);
  m.set_cpsr(m.cpsr() & ~(kI | kF));
  m.run_for(50 * kPicosPerMicro);
  EXPECT_EQ(record(0), 6u);
  EXPECT_EQ(record(1), sym("main") + 4);
  EXPECT_EQ(record(3) & (kModeMask | kI | kF), static_cast<std::uint32_t>(Mode::Fiq) | kI | kF);
  EXPECT_EQ(record(4), sym("stack_fiq"));
}

class Idle : public Interrupts {
 protected:
  void SetUp() override {
    Interrupts::SetUp();
    // Timer0 interrupts 1 ms from now (PCLK 5 MHz at reset: 5000 counts).
    m.write32(VICVectAddr0 + 4 * 3, sym("irq_timer0"));
    m.write32(VICVectCntl0 + 4 * 3, 0x20 | 4);
    m.write32(VICIntEnable, 1u << 4);
    m.write32(T0MR0, 5000);
    m.write32(T0MCR, 1);
    m.write32(T0TCR, 1);
    start_ = m.now();
    // str r1, [r0] (PCON = 1); mov r0, #42; bx lr
    put_arm({0xE5801000, 0xE3A0002A, kArmBxLr});
  }
  Picos start_ = 0;
};

TEST_F(Idle, WakesOnTheInterruptAndTakesIt) {
  unmask();
  EXPECT_EQ(m.call(kCode, {PCON, 1}), 42u);
  EXPECT_EQ(record(0), 7u);
  EXPECT_EQ(record(1), kCode + 8) << "the core stopped right after the PCON store";
  const Picos waited = m.now() - start_;
  EXPECT_GE(waited, kPicosPerMilli);
  EXPECT_LT(waited, kPicosPerMilli + 30 * kPicosPerMicro) << "plus the handler, run from flash";
  EXPECT_EQ(m.read32(PCON) & 1, 0u) << "the wake-up cleared IDL";
}

TEST_F(Idle, MaskedInterruptWakesWithoutBeingTaken) {
  EXPECT_EQ(m.call(kCode, {PCON, 1}), 42u);
  EXPECT_EQ(record(5), 0u) << "no handler ran";
  EXPECT_GE(m.now() - start_, kPicosPerMilli);
  EXPECT_LT(m.now() - start_, kPicosPerMilli + 5 * kPicosPerMicro);
  EXPECT_NE(m.read32(T0IR) & 1, 0u);
  unmask();
  m.run_for(10 * kPicosPerMicro);
  EXPECT_EQ(record(0), 7u) << "taken once unmasked";
}

TEST_F(Idle, StaysIdleWhileNothingHappens) {
  m.write32(T0TCR, 0);  // no timer: nothing will wake it
  EXPECT_FALSE(m.call(kCode, {PCON, 1}, 10 * kPicosPerMilli).has_value());
  EXPECT_TRUE(m.idle());
  EXPECT_EQ(m.now() - start_, 10 * kPicosPerMilli) << "time moves on while the core sleeps";
}

// Timer0 would interrupt 1 ms after the start; the RTC's seconds increment
// comes 1 s after it. Powered down, only the RTC counts, and only it wakes.
TEST_F(Idle, PowerDownSleepsUntilTheRtcAndTheOscillatorStartUp) {
  m.chip().set_rtc_time(sim::rtc::from_date(2026, 1, 1, 0, 0, 0));  // a tick each second from now
  const Picos tick = m.now() + kPicosPerSecond;
  m.write32(RTC_CCR, 0x11);  // counting, 32.768 kHz oscillator
  m.write32(RTC_CIIR, 1);    // an interrupt flag at every seconds increment
  m.write32(RTC_ILR, 3);
  m.write32(INTWAKE, 1u << 15);
  const std::uint32_t tc_before = m.read32(T0TC);
  EXPECT_EQ(m.call(kCode, {PCON, 2}), 42u) << "woken, with the RTC interrupt masked";
  const Picos woke = m.now();
  EXPECT_GE(woke, tick + kOscillatorStartup);
  EXPECT_LT(woke, tick + kOscillatorStartup + 5 * kPicosPerMicro);
  EXPECT_LT(m.read32(T0TC) - tc_before, 100u) << "Timer0 stood still while powered down";
  EXPECT_EQ(m.read32(T0IR) & 1, 0u);
  EXPECT_EQ(record(5), 0u) << "no handler ran";
  EXPECT_EQ(m.read32(PCON), 0u);
  EXPECT_EQ(m.read32(RTC_ILR) & 1, 1u);
  m.write32(RTC_ILR, 3);

  m.write32(INTWAKE, 0);  // no wake source: powered down for good
  EXPECT_FALSE(m.call(kCode, {PCON, 2}, 3 * kPicosPerSecond).has_value());
  EXPECT_EQ(m.clocks().cclk_hz(), 0u);
  EXPECT_THROW(m.call(kCode, {PCON, 1}), std::logic_error) << "no clock to run a call on";
  m.reset();
  EXPECT_EQ(m.clocks().cclk_hz(), 20'000'000u);
}

}  // namespace
}  // namespace coretest
