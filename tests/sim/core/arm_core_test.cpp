// The interpreter core where Unicorn cannot be its oracle: the ARM7TDMI's
// own answers to the corners arm_core_diff_test.cpp names, its exception
// entries and its cycle counts, on 64 KB of flat memory (everything above
// aborts).
#include "cpu/arm_core.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

using sim::Exception;
using sim::Mode;

// Code and data sit 0x7000 bytes apart, so no table row's stores, even 0x40 below kData, land on
// the instructions under test.
constexpr std::uint32_t kMemSize = 0x10000, kCode = 0x1000, kData = 0x8000;
// 0x20000 lies far enough above kMemSize that an offset of 4 or 8 either way still aborts.
constexpr std::uint32_t kAborts = 0x20000;  // any address from kMemSize up
constexpr std::uint32_t kC = 1u << 29, kV = 1u << 28, kT = 0x20, kI = 0x80, kF = 0x40;

// Byte-addressed memory behind the core's bus interface. Returning false from read or write is how
// an access reports an abort; mem is public so tests can also reach it without going through the
// core.
class Flat : public sim::ArmBus {
 public:
  std::vector<std::uint8_t> mem = std::vector<std::uint8_t>(kMemSize);
  bool read(std::uint32_t a, unsigned size, std::uint32_t& v, bool) override {
    if (a >= kMemSize) return false;
    // memcpy fills just the low `size` bytes on a little-endian host, so clearing v first is what
    // zero-extends bytes and halfwords.
    v = 0;
    std::memcpy(&v, &mem[a], size);
    return true;
  }
  bool write(std::uint32_t a, unsigned size, std::uint32_t v) override {
    if (a >= kMemSize) return false;
    std::memcpy(&mem[a], &v, size);
    return true;
  }
  std::uint32_t word(std::uint32_t a) const {
    std::uint32_t v = 0;
    std::memcpy(&v, &mem[a], 4);
    return v;
  }
  // Writes straight into mem without the abort check, so the address must lie below kMemSize;
  // callers with an aborting address have to place their data elsewhere.
  void put(std::uint32_t a, std::uint32_t v, unsigned size = 4) { std::memcpy(&mem[a], &v, size); }
};

class ArmCoreTest : public ::testing::Test {
 protected:
  // Starts in a privileged mode with IRQ and FIQ masked, so a test sees an interrupt only if it
  // unmasks one. Register 15 is set to the address of the next instruction to run, without the
  // pipeline offset that instructions see when they read PC.
  ArmCoreTest() : core(bus) {
    core.set_cpsr(static_cast<std::uint32_t>(Mode::Sys) | kI | kF);
    core.set_reg(15, kCode);
  }
  // Lays words out from kCode but leaves PC and T alone. A test that loads a second program must
  // set r15 back to kCode itself, or the core carries on from where the last step ended.
  void arm(std::initializer_list<std::uint32_t> words) {
    std::uint32_t a = kCode;
    for (auto w : words) bus.put(a, w), a += 4;
  }
  // Also sets T so the core decodes halfwords; like arm(), it does not move PC.
  void thumb(std::initializer_list<std::uint16_t> halves) {
    std::uint32_t a = kCode;
    for (auto h : halves) bus.put(a, h, 2), a += 2;
    core.set_cpsr(core.cpsr() | kT);
  }

  // bus must stay declared before core: members are constructed in declaration order, and core is
  // built from bus.
  Flat bus;
  sim::ArmCore core;
};

// With no register named, the core transfers PC alone yet moves the base as if all sixteen
// registers had gone: 16 * 4 = 0x40. The descending forms count from the bottom of that block, so
// STMDA's lowest slot is kData - 0x40 + 4 = kData - 0x3C.
TEST_F(ArmCoreTest, EmptyListTransfersPcAndMovesTheBaseBy0x40) {
  struct Case {
    const char* what;
    std::uint32_t insn;
    std::uint32_t base_after, at;  // r0 after, the address of the transfer
  } cases[] = {
      {"LDMIA r0!, {}", 0xE8B00000, kData + 0x40, kData},
      {"STMIA r0!, {}", 0xE8A00000, kData + 0x40, kData},
      {"STMIB r0!, {}", 0xE9A00000, kData + 0x40, kData + 4},
      {"STMDA r0!, {}", 0xE8200000, kData - 0x40, kData - 0x3C},
      {"STMDB r0!, {}", 0xE9200000, kData - 0x40, kData - 0x40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    core.set_reg(15, kCode);
    arm({c.insn});
    // For the load this is the new PC; for the stores it is a value that must be overwritten, so a
    // store that went to another address fails the check below.
    bus.put(c.at, 0x2000);
    core.set_reg(0, kData);
    core.step();
    EXPECT_EQ(core.reg(0), c.base_after);
    // Bit 20 is the load bit of the ARM encoding.
    if (c.insn & (1u << 20))
      EXPECT_EQ(core.reg(15), 0x2000u);
    else
      EXPECT_EQ(bus.word(c.at), kCode + 12) << "PC stored as the instruction + 12";
  }
  thumb({0xC800});  // LDMIA r0!, {}
  core.set_reg(15, kCode);
  // The odd value shows that a load into PC drops bit 0 and does not switch state: 0x3001 gives PC
  // 0x3000, still in Thumb.
  bus.put(kData, 0x3001);
  core.set_reg(0, kData);
  core.step();
  EXPECT_EQ(core.reg(0), kData + 0x40);
  EXPECT_EQ(core.reg(15), 0x3000u);
  EXPECT_TRUE(core.thumb());
}

TEST_F(ArmCoreTest, PcReadsPlusTwelveWhenStoredOrShiftedByRegister) {
  struct Case {
    const char* what;
    std::uint32_t insn;
    bool stored;
  } cases[] = {
      {"STR pc, [r0]", 0xE580F000, true},
      {"STMIA r0, {pc}", 0xE8808000, true},
      {"MOV r1, pc, LSL r2 (r2 = 0)", 0xE1A0121F, false},
      {"ADD r1, pc, r3, LSL r2", 0xE08F1213, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    core.set_reg(15, kCode);
    arm({c.insn});
    core.set_reg(0, kData);
    core.set_reg(1, 0);
    // A shift by r2 = 0 leaves PC unchanged, and r3 = 0 adds nothing, so r1 ends up holding
    // exactly the PC value the instruction read.
    core.set_reg(2, 0);
    core.set_reg(3, 0);
    core.step();
    EXPECT_EQ(c.stored ? bus.word(kData) : core.reg(1), kCode + 12);
  }
  // Otherwise PC reads as + 8.
  core.set_reg(15, kCode);
  arm({0xE1A0100F});  // MOV r1, pc
  core.step();
  EXPECT_EQ(core.reg(1), kCode + 8);
}

// A misaligned load reads the aligned unit and rotates it right by 8 bits per byte of offset:
// 0x44332211 at +1 becomes 0x11443322, at +3 0x33221144. The SWP row must come last because it
// overwrites the word the earlier rows read.
TEST_F(ArmCoreTest, UnalignedAccessesRotateLoadsAndAlignStores) {
  bus.put(kData, 0x44332211);
  bus.put(kData + 4, 0x88776655);
  struct Case {
    const char* what;
    std::uint32_t insn;
    std::uint32_t addr, expected;
  } cases[] = {
      {"LDR at +1", 0xE5901000, kData + 1, 0x11443322},
      {"LDR at +3", 0xE5901000, kData + 3, 0x33221144},
      {"LDRH at +1: the halfword rotated", 0xE1D010B0, kData + 1, 0x11000022},
      {"LDRSH at +1: the byte, sign-extended", 0xE1D010F0, kData + 5, 0x00000066},
      {"LDRSH at +3", 0xE1D010F0, kData + 7, 0xFFFFFF88},
      {"SWP at +2", 0xE1001091, kData + 2, 0x22114433},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    core.set_reg(15, kCode);
    arm({c.insn});
    core.set_reg(0, c.addr);
    // Shows up if a load fails to write r1, and is also the value SWP stores, since its source and
    // destination are both r1.
    core.set_reg(1, 0xDEAD);
    core.step();
    EXPECT_EQ(core.reg(1), c.expected);
  }
  // SWP stored at the aligned word; STR and STRH ignore the low bits.
  EXPECT_EQ(bus.word(kData), 0x0000DEADu);
  core.set_reg(15, kCode);
  arm({0xE5801000, 0xE1C010B0});  // STR r1, [r0]; STRH r1, [r0]
  // Offset 7 aligns differently by size: STR drops to +4 and writes the whole word, STRH drops to
  // +6 and replaces just the upper half, hence 0xCAFEF00D then 0x1234F00D.
  core.set_reg(0, kData + 7);
  core.set_reg(1, 0xCAFEF00D);
  core.step();
  EXPECT_EQ(bus.word(kData + 4), 0xCAFEF00Du);
  core.set_reg(1, 0x1234);
  core.step();
  EXPECT_EQ(bus.word(kData + 4), 0x1234F00Du);
}

TEST_F(ArmCoreTest, StmOfItsBaseStoresTheOriginalOnlyWhenFirst) {
  arm({0xE8A00003, 0xE8A10003});  // STMIA r0!, {r0, r1}; STMIA r1!, {r0, r1}
  core.set_reg(0, kData);
  core.set_reg(1, 0x1111);
  core.step();
  EXPECT_EQ(bus.word(kData), kData) << "the base, first: as it was";
  core.set_reg(0, 0x2222);
  // r0 goes to kData + 0x10 and r1 to kData + 0x14; two words move the base to kData + 0x18, which
  // is the value r1 stores for itself.
  core.set_reg(1, kData + 0x10);
  core.step();
  EXPECT_EQ(bus.word(kData + 0x14), kData + 0x18) << "the base, second: written back";
  // LDM: the loaded base wins over write-back.
  core.set_reg(15, kCode);
  arm({0xE8B00003});  // LDMIA r0!, {r0, r1}
  bus.put(kData + 0x20, 0xABCD);
  core.set_reg(0, kData + 0x20);
  core.step();
  EXPECT_EQ(core.reg(0), 0xABCDu);
}

TEST_F(ArmCoreTest, DataAbortsKeepTheBaseUpdatedAndStopLoadsAtTheAbort) {
  struct Case {
    const char* what;
    std::uint32_t insn, base;
    std::uint32_t r0, r1, r2;  // after
    std::uint32_t fault;       // the access reported
  } cases[] = {
      // Single transfers: base updated, nothing loaded.
      {"LDR r1, [r0, #4]!", 0xE5B01004, kAborts, kAborts + 4, 1, 2, kAborts + 4},
      {"LDR r1, [r0], #-8", 0xE4101008, kAborts, kAborts - 8, 1, 2, kAborts},
      {"STR r1, [r0, #4]!", 0xE5A01004, kAborts, kAborts + 4, 1, 2, kAborts + 4},
      // LDMIA r0!, {r1, r2, pc} running off the memory after one word: r1
      // loaded, r2 and PC not, the base written back.
      {"LDMIA r0!, {r1, r2, pc}", 0xE8B08006, kMemSize - 4, kMemSize + 8, 0x77, 2, kMemSize},
      // LDMIA r0, {r0, r1, r2}: r0 loaded, then the abort restores it.
      {"LDMIA r0, {r0, r1, r2}", 0xE8900007, kMemSize - 4, kMemSize - 4, 1, 2, kMemSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous row left the core in Abt mode with that mode's r14, so each row must go back to
    // Sys before it runs.
    core.set_cpsr(static_cast<std::uint32_t>(Mode::Sys) | kI | kF);
    core.set_reg(15, kCode);
    arm({c.insn});
    // The last readable word: a block load based here gets 0x77 for its first register and aborts
    // on the second, at kMemSize.
    bus.put(kMemSize - 4, 0x77);
    core.set_reg(0, c.base);
    core.set_reg(1, 1);
    core.set_reg(2, 2);
    core.step();
    ASSERT_TRUE(core.last_event().taken);
    EXPECT_EQ(core.last_event().kind, Exception::DataAbort);
    EXPECT_EQ(core.mode(), Mode::Abt);
    // r14 is read through the current mode, so this is Abt's link register: the aborting
    // instruction + 8, whatever was transferred before the abort.
    EXPECT_EQ(core.reg(14), kCode + 8);
    EXPECT_EQ(core.reg(15), 0x10u);
    EXPECT_EQ(core.reg(0), c.r0);
    EXPECT_EQ(core.reg(1), c.r1);
    EXPECT_EQ(core.reg(2), c.r2);
    EXPECT_EQ(core.last_event().data_addr, c.fault);
    EXPECT_EQ(core.last_event().data_write, (c.insn & (1u << 20)) == 0);
  }
}

TEST_F(ArmCoreTest, ExceptionEntriesLinkAsTheDataSheetSays) {
  struct Case {
    const char* what;
    bool in_thumb;
    std::uint16_t thumb;
    std::uint32_t arm, pc;  // pc: where the instruction sits
    Exception kind;
    Mode mode;
    std::uint32_t vector, lr;
    bool masks_fiq;
  } cases[] = {
      {"ARM undefined", false, 0, 0xE7F000F0, kCode, Exception::Undefined, Mode::Und, 0x04,
       kCode + 4, false},
      {"Thumb undefined", true, 0xDE00, 0, kCode, Exception::Undefined, Mode::Und, 0x04, kCode + 2,
       false},
      {"ARM SWI", false, 0, 0xEF000000, kCode, Exception::Swi, Mode::Svc, 0x08, kCode + 4, false},
      {"Thumb SWI", true, 0xDF00, 0, kCode, Exception::Swi, Mode::Svc, 0x08, kCode + 2, false},
      {"ARM prefetch abort", false, 0, 0, kAborts, Exception::PrefetchAbort, Mode::Abt, 0x0C,
       kAborts + 4, false},
      {"Thumb prefetch abort", true, 0, 0, kAborts, Exception::PrefetchAbort, Mode::Abt, 0x0C,
       kAborts + 4, false},
      {"Thumb data abort", true, 0x6808, 0, kCode, Exception::DataAbort, Mode::Abt, 0x10, kCode + 8,
       false},
      {"MRC p15: no such coprocessor", false, 0, 0xEE102F10, kCode, Exception::Undefined, Mode::Und,
       0x04, kCode + 4, false},
      {"CLZ (ARMv5)", false, 0, 0xE16F0F11, kCode, Exception::Undefined, Mode::Und, 0x04, kCode + 4,
       false},
      {"Thumb CBZ (later cores)", true, 0xB100, 0, kCode, Exception::Undefined, Mode::Und, 0x04,
       kCode + 2, false},
      {"Thumb BLX suffix (ARMv5)", true, 0xE800, 0, kCode, Exception::Undefined, Mode::Und, 0x04,
       kCode + 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint32_t caller =
        static_cast<std::uint32_t>(Mode::User) | kC | (c.in_thumb ? kT : 0);
    core.set_cpsr(caller);
    core.set_reg(15, c.pc);
    // Base register of the Thumb data abort row, whose instruction is LDR r0, [r1].
    core.set_reg(1, kAborts);
    // Written at kCode even when c.pc is kAborts, since put() cannot reach that address; in those
    // rows the fetch aborts before any instruction is read.
    if (c.in_thumb)
      bus.put(kCode, c.thumb, 2);
    else
      bus.put(kCode, c.arm);
    core.step();
    ASSERT_TRUE(core.last_event().taken);
    EXPECT_EQ(core.last_event().kind, c.kind);
    EXPECT_EQ(core.mode(), c.mode);
    EXPECT_EQ(core.reg(15), c.vector);
    EXPECT_EQ(core.reg(14), c.lr);
    EXPECT_EQ(core.spsr(c.mode), caller);
    EXPECT_EQ(core.cpsr() & (kT | kI | kF), kI | (c.masks_fiq ? kF : 0u));
  }
}

TEST_F(ArmCoreTest, InterruptsComeBetweenInstructionsFiqFirst) {
  arm({0xE1A00000, 0xE1A00000});
  core.set_cpsr(static_cast<std::uint32_t>(Mode::User));
  core.set_irq(true);
  core.set_fiq(true);
  // The step that takes an interrupt runs no instruction: it spends 3 cycles on the entry, and LR
  // is kCode + 4 because the instruction at kCode is still to come.
  EXPECT_EQ(core.step(), 3u);
  EXPECT_EQ(core.mode(), Mode::Fiq);
  EXPECT_EQ(core.reg(14), kCode + 4) << "the next instruction + 4";
  EXPECT_EQ(core.cpsr() & (kI | kF), kI | kF);
  core.set_reg(8, 0xF1F1);
  // Leaves FIQ mode by hand and unmasks both interrupts. The IRQ line is still raised from above,
  // so once FIQ is dropped the next step takes the IRQ.
  core.set_cpsr((core.cpsr() & ~0x1Fu & ~(kI | kF)) | static_cast<std::uint32_t>(Mode::Svc));
  core.set_fiq(false);
  core.step();
  EXPECT_EQ(core.mode(), Mode::Irq);
  EXPECT_EQ(core.banked(Mode::Fiq, 8), 0xF1F1u) << "FIQ's own r8";
  EXPECT_NE(core.reg(8), 0xF1F1u);
}

// The prefix adds its offset field times 0x1000 to PC + 4, giving 0x2004 in LR; the suffix adds 2
// * 2 = 4 to reach 0x2008. LR then becomes the return address 0x1004 with bit 0 set to mark Thumb.
TEST_F(ArmCoreTest, ThumbBlHalvesRunSeparately) {
  // The prefix leaves the high part of the target in LR, as an interrupt
  // between the halves would find it.
  thumb({0xF001, 0xF802});  // bl kCode + 4 + 0x1000 + 4
  core.step();
  EXPECT_EQ(core.reg(14), kCode + 4 + 0x1000);
  EXPECT_EQ(core.reg(15), kCode + 2);
  core.step();
  EXPECT_EQ(core.reg(15), kCode + 4 + 0x1000 + 4);
  EXPECT_EQ(core.reg(14), (kCode + 4) | 1);
}

TEST_F(ArmCoreTest, StatusRegisterCorners) {
  // MULS and UMULLS keep C and V; condition 1111 never executes.
  arm({0xE0110392, 0xE0910392, 0xF1A01002});  // MULS r1, r2, r3; UMULLS r0, r1, r2, r3; (nv) mov
  core.set_cpsr(core.cpsr() | kC | kV);
  core.set_reg(2, 3);
  core.set_reg(3, 5);
  core.step();
  EXPECT_EQ(core.reg(1), 15u);
  EXPECT_EQ(core.cpsr() & (kC | kV), kC | kV);
  core.step();
  EXPECT_EQ(core.cpsr() & (kC | kV), kC | kV);
  // UMULLS has just put the high word of 15, which is 0, in r1. The skipped MOV would copy r2 = 3
  // over it, so an unchanged r1 proves it did not execute, though it still costs one cycle.
  const std::uint32_t r1 = core.reg(1);
  EXPECT_EQ(core.step(), 1u);
  EXPECT_EQ(core.reg(1), r1);
  // MSR in User mode writes the flags alone; MSR never changes T.
  core.set_reg(15, kCode);
  arm({0xE129F000, 0xE121F000});  // MSR CPSR_fc, r0; MSR CPSR_c, r0
  core.set_cpsr(static_cast<std::uint32_t>(Mode::User));
  // Tries to set all four flags, I, F, T and another mode at once; in User mode just the top byte
  // lands, leaving 0xF0000010.
  core.set_reg(0, 0xF00000F3);
  core.step();
  EXPECT_EQ(core.cpsr(), 0xF0000010u);
  core.set_cpsr(static_cast<std::uint32_t>(Mode::Svc));
  core.set_reg(0, 0x000000F3 | kT);
  core.step();
  EXPECT_EQ(core.cpsr(), 0x000000D3u) << "I, F and the mode written, T not";
}

TEST_F(ArmCoreTest, CyclesFollowTheInstructionClasses) {
  struct Case {
    const char* what;
    std::uint32_t insn;
    // Multiplies end early once the remaining high bytes of r2 are all zeros or, except for UMULL,
    // all ones: 0xFF takes one multiplier cycle, 0xFFFF two, 0x12345678 four. Accumulating or
    // producing a long result adds one more, so MLA is 1 + 4 + 1 = 6.
    std::uint32_t r2;  // the multiplier operand
    unsigned cycles;
  } cases[] = {
      {"MOV r0, r1", 0xE1A00001, 0, 1},
      {"MOV r0, r1, LSL r2", 0xE1A00211, 0, 2},
      {"MOV pc, r4", 0xE1A0F004, 0, 3},
      {"LDR r0, [r3]", 0xE5930000, 0, 3},
      {"LDR pc, [r3]", 0xE593F000, 0, 5},
      {"STR r0, [r3]", 0xE5830000, 0, 2},
      {"LDMIA r3, {r0, r1, r5}", 0xE8930023, 0, 5},
      {"STMIA r3, {r0, r1, r5}", 0xE8830023, 0, 4},
      {"SWP r0, r1, [r3]", 0xE1030091, 0, 4},
      {"B .", 0xEAFFFFFE, 0, 3},
      {"BNE . (not taken)", 0x1AFFFFFE, 0, 1},
      {"MUL r0, r1, r2 (r2 < 256)", 0xE0000291, 0xFF, 2},
      {"MUL r0, r1, r2 (r2 < 2^16)", 0xE0000291, 0xFFFF, 3},
      {"MUL r0, r1, r2 (r2 = -1)", 0xE0000291, 0xFFFFFFFF, 2},
      {"MLA r0, r1, r2, r3 (r2 large)", 0xE0203291, 0x12345678, 6},
      {"UMULL r0, r1, r5, r2 (r2 = -1: no early end)", 0xE0810295, 0xFFFFFFFF, 6},
      {"SMULL r0, r1, r5, r2 (r2 = -1)", 0xE0C10295, 0xFFFFFFFF, 3},
      {"MRS r0, CPSR", 0xE10F0000, 0, 1},
      {"SWI", 0xEF000000, 0, 3},
      {"undefined", 0xE7F000F0, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rows that enter an exception or set Z would otherwise leak their mode and flags into the
    // next row.
    core.set_cpsr(static_cast<std::uint32_t>(Mode::Sys) | kI | kF);
    core.set_reg(15, kCode);
    arm({c.insn});
    core.set_reg(2, c.r2);
    core.set_reg(3, kData);
    // Gives MOV pc, r4 a valid target.
    core.set_reg(4, kCode);
    core.set_reg(15, kCode);
    if ((c.insn >> 28) == 1) core.set_cpsr(core.cpsr() | (1u << 30));  // Z: NE fails
    EXPECT_EQ(core.step(), c.cycles);
  }
  thumb({0xF001, 0xF802});  // the BL pair: 3S+1N
  core.set_reg(15, kCode);
  // The prefix costs 1 and the suffix 3. Which call is evaluated first does not matter, because
  // the two steps still run in program order and the sum is the same.
  EXPECT_EQ(core.step() + core.step(), 4u);
}

}  // namespace
