// Exception entry and return as the ARM7TDMI does them: link-register
// offsets, SPSR, banked stack pointers, modes and masks, from ARM and Thumb
// code in each caller mode; the encodings an ARMv4T core takes as undefined;
// data and prefetch aborts from the memory map.
#include <malloc.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core_fixture.hpp"

namespace coretest {
namespace {

enum Kind : std::uint32_t { kUndef = 1, kSwi = 2, kPabt = 3, kDabt = 4 };

struct Record {
  std::uint32_t kind, lr, spsr, cpsr, sp, count;
};

class Exceptions : public Booted {
 protected:
  Record record() {
    const std::uint32_t r = sym("record");
    return {m.read32(r),      m.read32(r + 4),  m.read32(r + 8),
            m.read32(r + 12), m.read32(r + 16), m.read32(r + 20)};
  }
  void clear_record() { m.write_block(sym("record"), std::vector<std::uint8_t>(24, 0)); }

  std::uint32_t stack_of(Kind k) {
    switch (k) {
      case kUndef: return sym("stack_und");
      case kSwi: return sym("stack_svc");
      default: return sym("stack_abt");
    }
  }
  static Mode mode_of(Kind k) {
    return k == kUndef ? Mode::Und : k == kSwi ? Mode::Svc : Mode::Abt;
  }
};

// One exception of each kind, from each instruction set and caller mode.
TEST_F(Exceptions, EntryAndReturnFromEachModeAndInstructionSet) {
  struct Case {
    Kind kind;
    bool thumb;
    std::uint32_t lr_offset;  // from the faulting instruction (prefetch: its address)
  };
  const Case cases[] = {
      {kUndef, false, 4}, {kUndef, true, 2}, {kSwi, false, 4},  {kSwi, true, 2},
      {kDabt, false, 8},  {kDabt, true, 8},  {kPabt, false, 4}, {kPabt, true, 4},
  };
  // Svc last: its own stack pointer is set to the caller's.
  for (const Mode caller : {Mode::Sys, Mode::User, Mode::Irq, Mode::Svc}) {
    for (const Case& c : cases) {
      if (c.kind == kSwi && caller == Mode::Svc) continue;  // would clobber the caller's lr
      SCOPED_TRACE(std::string(c.thumb ? "Thumb" : "ARM") + " kind " + std::to_string(c.kind) +
                   " from mode " + std::to_string(static_cast<unsigned>(caller)));
      std::uint32_t target = kCode, faulting = kCode;
      std::vector<std::uint32_t> args;
      switch (c.kind) {
        case kUndef:
          c.thumb ? put_thumb({0xDE00, kThumbBxLr}) : put_arm({0xE7F000F0, kArmBxLr});
          break;
        case kSwi:
          c.thumb ? put_thumb({0xDF00, kThumbBxLr}) : put_arm({0xEF000000, kArmBxLr});
          break;
        case kDabt:  // ldr r0, [r1] from reserved space
          c.thumb ? put_thumb({0x6808, kThumbBxLr}) : put_arm({0xE5910000, kArmBxLr});
          args = {0, kUndecoded};
          break;
        case kPabt:  // jump into reserved space
          target = faulting = kUndecoded;
          break;
      }
      if (c.thumb) target |= 1;
      clear_record();
      enter_mode(caller);
      m.set_reg(13, 0x40001F00);  // the caller's own stack
      const std::uint32_t caller_cpsr = m.cpsr();
      const auto result = m.call(target, args, 10 * kPicosPerMilli);
      ASSERT_TRUE(result.has_value()) << "the handler did not return to the caller";
      const Record r = record();
      EXPECT_EQ(r.kind, c.kind);
      EXPECT_EQ(r.count, 1u);
      EXPECT_EQ(r.lr, faulting + c.lr_offset);
      EXPECT_EQ(r.cpsr & kModeMask, static_cast<std::uint32_t>(mode_of(c.kind)));
      EXPECT_TRUE(r.cpsr & kI) << "IRQ masked on entry";
      EXPECT_FALSE(r.cpsr & kT) << "entered in ARM state";
      EXPECT_EQ(r.spsr & kModeMask, static_cast<std::uint32_t>(caller));
      EXPECT_EQ((r.spsr & kT) != 0, c.thumb) << "SPSR keeps the caller's state";
      EXPECT_EQ(r.sp, stack_of(c.kind)) << "the mode's own banked stack";
      EXPECT_EQ(m.cpsr() & (kModeMask | kI | kF), caller_cpsr & (kModeMask | kI | kF))
          << "the return restored the caller's CPSR";
      EXPECT_EQ(m.reg(13), 0x40001F00u) << "the caller's stack pointer is untouched";
    }
  }
}

TEST_F(Exceptions, EncodingsBeyondArmV4TAreUndefined) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> arm;
    std::vector<std::uint16_t> thumb;
    std::uint32_t insn_offset;  // where the undefined instruction sits
  };
  const std::uint32_t nop = 0xE1A00000;
  const Case cases[] = {
      {"CLZ", {0xE16F0F11, kArmBxLr}, {}, 0},
      {"BLX register", {0xE12FFF31, kArmBxLr}, {}, 0},
      {"BKPT", {0xE1200070, kArmBxLr}, {}, 0},
      {"QADD", {0xE1012050, kArmBxLr}, {}, 0},
      {"LDRD", {0xE1C020D0, kArmBxLr}, {}, 0},
      {"MRC p15 (no system coprocessor)", {0xEE102F10, kArmBxLr}, {}, 0},
      {"MCR p15 after another instruction", {nop, 0xEE012F10, kArmBxLr}, {}, 4},
      {"CDP p5", {0xEE000500, kArmBxLr}, {}, 0},
      {"LDC p3", {0xED902300, kArmBxLr}, {}, 0},
      {"Thumb BKPT", {}, {0xBE00, kThumbBxLr}, 0},
      {"Thumb BLX register", {}, {0x4788, kThumbBxLr}, 0},
      // push {lr}; bl prefix; blx suffix; pop {pc}
      {"Thumb BLX suffix after a BL prefix", {}, {0xB500, 0xF000, 0xE800, 0xBD00}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool thumb = c.arm.empty();
    thumb ? put_thumb(c.thumb) : put_arm(c.arm);
    clear_record();
    enter_mode(Mode::Sys);
    ASSERT_TRUE(m.call(kCode | (thumb ? 1 : 0), {0, 0x40001800}, 10 * kPicosPerMilli));
    const Record r = record();
    EXPECT_EQ(r.kind, kUndef);
    EXPECT_EQ(r.lr, kCode + c.insn_offset + (thumb ? 2 : 4));
  }
}

TEST_F(Exceptions, ConditionNeverIsANoOpOnArmV4) {
  // BLX <imm> of ARMv5 is condition 1111: never executed here.
  put_arm({0xFA000000, 0xE3A00007, kArmBxLr});  // blx +0; mov r0, #7; bx lr
  clear_record();
  enter_mode(Mode::Sys);
  EXPECT_EQ(m.call(kCode, {}), 7u);
  EXPECT_EQ(record().count, 0u);
}

TEST_F(Exceptions, DataAbortsOfTheMemoryMap) {
  struct Case {
    const char* what;
    std::uint32_t insn;
    std::uint32_t addr;
  };
  const Case cases[] = {
      {"load from reserved space", 0xE5910000, kUndecoded},
      {"load past the end of RAM", 0xE5910000, 0x40002000},
      {"load from an unassigned APB slot", 0xE5910000, 0xE0040000},
      {"load from unassigned AHB space", 0xE5910000, 0xFFFF0000},
      {"store to flash", 0xE5810000, 0x00001000},
      {"store to the boot block", 0xE5810000, 0x7FFFE100},
      {"byte store to flash", 0xE5C10000, 0x00000004},
  };
  for (const Case& c : cases) {
    for (const std::uint32_t before : {0u, 1u, 3u}) {  // movs ahead of it in the block
      SCOPED_TRACE(std::string(c.what) + ", after " + std::to_string(before) + " movs");
      std::vector<std::uint32_t> code(before, 0xE1A02002);  // mov r2, r2
      code.push_back(c.insn);
      code.push_back(kArmBxLr);
      put_arm(code);
      clear_record();
      enter_mode(Mode::Sys);
      const std::vector<std::uint8_t> flash_before = m.read_block(0, 0x2000);
      ASSERT_TRUE(m.call(kCode, {0, c.addr}, 10 * kPicosPerMilli));
      const Record r = record();
      EXPECT_EQ(r.kind, kDabt);
      EXPECT_EQ(r.lr, kCode + 4 * before + 8);
      EXPECT_EQ(m.read_block(0, 0x2000), flash_before) << "flash is unchanged";
    }
  }
}

// The link value names the faulting instruction wherever it sits in its
// block, in either instruction set and memory, also when the block is
// reached by a chained jump on a later run.
TEST_F(Exceptions, FaultAddressesNameTheFaultingInstruction) {
  enum Where { kFirst, kMiddle, kLast };
  const std::uint32_t nop = 0xE1A02002;  // mov r2, r2
  const std::uint16_t tnop = 0x0012;     // movs r2, r2
  struct Fault {
    Kind kind;
    std::uint32_t arm, arm_last;  // the faulting instruction; the one ending a block
    std::uint16_t thumb, thumb_last;
  };
  const Fault faults[] = {
      // ldr r0, [r1] / ldr pc, [r1]; Thumb ldr r0, [r1] / pop {pc} (sp = r1)
      {kDabt, 0xE5910000, 0xE591F000, 0x6808, 0xBD00},
      {kUndef, 0xE7F000F0, 0xE7F000F0, 0xDE00, 0xDE00},
  };
  for (const Fault& f : faults) {
    for (const bool thumb : {false, true}) {
      for (const std::uint32_t at : {kCode, 0x6000u}) {
        for (const Where where : {kFirst, kMiddle, kLast}) {
          SCOPED_TRACE(std::string(f.kind == kDabt ? "data abort" : "undefined") +
                       (thumb ? ", Thumb" : ", ARM") + (at == kCode ? ", RAM" : ", flash") +
                       ", position " + std::to_string(where));
          // A block that jumps to the next one, which holds the fault.
          std::vector<std::uint32_t> arm = {nop, 0xEAFFFFFF};  // b next
          std::vector<std::uint16_t> th = {tnop, 0xE7FF};
          std::size_t fault_index = 2;
          if (where == kFirst) {
            arm.insert(arm.end(), {f.arm, nop, nop, kArmBxLr});
            th.insert(th.end(), {f.thumb, tnop, tnop, kThumbBxLr});
          } else if (where == kMiddle) {
            arm.insert(arm.end(), {nop, f.arm, nop, kArmBxLr});
            th.insert(th.end(), {tnop, f.thumb, tnop, kThumbBxLr});
            fault_index = 3;
          } else {
            arm.insert(arm.end(), {nop, nop, f.arm_last, kArmBxLr});
            th.insert(th.end(), {tnop, 0x468D, f.thumb_last, kThumbBxLr});  // mov sp, r1
            fault_index = 4;
          }
          thumb ? put_thumb(th, at) : put_arm(arm, at);
          const std::uint32_t insn = at + static_cast<std::uint32_t>(fault_index) * (thumb ? 2 : 4);
          const std::uint32_t lr = f.kind == kDabt ? insn + 8 : insn + (thumb ? 2 : 4);
          for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            clear_record();
            enter_mode(Mode::Sys);
            ASSERT_TRUE(m.call(at | (thumb ? 1 : 0), {0, kUndecoded}, 10 * kPicosPerMilli));
            EXPECT_EQ(record().kind, f.kind);
            EXPECT_EQ(record().lr, lr);
            EXPECT_EQ(record().count, 1u) << "the handler's return skipped the instruction";
          }
        }
      }
    }
  }
  // A jump into undecoded space from a chained block: the aborted fetch.
  for (const bool thumb : {false, true}) {
    SCOPED_TRACE(thumb ? "prefetch abort, Thumb" : "prefetch abort, ARM");
    thumb ? put_thumb({tnop, 0xE7FF, tnop, 0x4708})       // bx r1
          : put_arm({nop, 0xEAFFFFFF, nop, 0xE12FFF11});  // bx r1
    for (int run = 0; run < 3; ++run) {
      clear_record();
      enter_mode(Mode::Sys);
      ASSERT_TRUE(m.call(kCode | (thumb ? 1 : 0), {0, kUndecoded}, 10 * kPicosPerMilli));
      EXPECT_EQ(record().kind, kPabt);
      EXPECT_EQ(record().lr, kUndecoded + 4);
      EXPECT_EQ(record().count, 1u);
    }
  }
}

TEST_F(Exceptions, AbortedTransfersStillWriteBackTheirBase) {
  struct Case {
    const char* what;
    std::uint32_t insn;
    std::uint32_t base;
    std::uint32_t after;
  };
  const Case cases[] = {
      {"ldr r0, [r1], #4", 0xE4910004, kUndecoded, kUndecoded + 4},
      {"ldr r0, [r1, #8]!", 0xE5B10008, kUndecoded, kUndecoded + 8},
      {"ldr r0, [r1, #8] (no write-back)", 0xE5910008, kUndecoded, kUndecoded},
      {"ldmia r1!, {r2, r3}", 0xE8B1000C, kUndecoded, kUndecoded + 8},
      {"stmdb r1!, {r2, r3} into flash", 0xE921000C, 0x1000, 0x1000 - 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_arm({c.insn, 0xE1A00001, kArmBxLr});  // ...; mov r0, r1; bx lr
    clear_record();
    enter_mode(Mode::Sys);
    EXPECT_EQ(m.call(kCode, {0, c.base}), c.after);
    EXPECT_EQ(record().kind, kDabt);
  }
}

TEST_F(Exceptions, DataAbortReturnRetriesTheAccess) {
  // The handler points r1 at a readable word and returns with SUBS PC, LR, #8.
  const std::uint32_t good = 0x40001800;
  m.write32(good, 0x12345678);
  m.write32(sym("dabt_fix"), good);
  put_arm({0xE5910000, kArmBxLr});  // ldr r0, [r1]; bx lr
  clear_record();
  enter_mode(Mode::Sys);
  EXPECT_EQ(m.call(kCode, {0, kUndecoded}), 0x12345678u);
  EXPECT_EQ(record().count, 1u);
}

TEST_F(Exceptions, FetchesFromPeripheralSpaceAbort) {
  for (const std::uint32_t target :
       {0xE0000000u, 0xE01FC000u, 0xFFFFF000u, 0x3FFFC000u, 0xFFFFFFFCu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(target);
    clear_record();
    enter_mode(Mode::Sys);
    ASSERT_TRUE(m.call(target, {}, 10 * kPicosPerMilli));
    EXPECT_EQ(record().kind, kPabt);
    EXPECT_EQ(record().lr, (target & ~1u) + 4);
  }
}

TEST_F(Exceptions, RunningOffTheEndOfRamIsAPrefetchAbort) {
  put_arm({0xE1A00000, 0xE1A00000}, 0x40001FF8);  // two nops, then the end of RAM
  clear_record();
  enter_mode(Mode::Sys);
  ASSERT_TRUE(m.call(0x40001FF8, {}, 10 * kPicosPerMilli));
  EXPECT_EQ(record().kind, kPabt);
  EXPECT_EQ(record().lr, 0x40002000u + 4);
}

TEST_F(Exceptions, ResetStateAndVectorChecksum) {
  m.reset();
  EXPECT_FALSE(m.halted());
  EXPECT_EQ(m.reg(15), 0u);
  EXPECT_EQ(m.cpsr() & (kModeMask | kI | kF | kT), static_cast<std::uint32_t>(Mode::Svc) | kI | kF);
  std::uint32_t sum = 0;
  for (std::uint32_t a = 0; a < 0x20; a += 4) sum += m.read32(a);
  EXPECT_EQ(sum, 0u) << "loading filled in the checksum word";

  // A broken checksum: the boot loader would not start the image.
  m.write32(0x14, m.read32(0x14) + 1);
  m.reset();
  EXPECT_TRUE(m.halted());
  m.run_for(kPicosPerMilli);
  EXPECT_EQ(m.reg(15), 0u) << "nothing ran";
}

// Programs that never settle cost the host no more memory the longer they
// run: RAM code that rewrites itself on every iteration (each pass decodes
// a new block for the loop rules), and a data abort whose handler retries
// for ever. The heap in use after a first stretch of each and after five
// times as long is the same to within 1 MB (a pass of the first retires some
// 300 bytes: its 80 ms unbounded would be over 20 MB; the abort loop, cheap
// to run, gets 0.4 s).
TEST_F(Exceptions, RunawayProgramsRunInConstantMemory) {
  auto heap = [] { return static_cast<long>(mallinfo2().uordblks); };
  // loop: add r2, r2, #1 (#0 every other pass) / ldr r3, [r0] / eor r3, r3, #1 /
  // str r3, [r0] / b loop
  put_arm({0xE2822001, 0xE5903000, 0xE2233001, 0xE5803000, 0xEAFFFFFA});
  enter_mode(Mode::Sys);
  m.set_reg(0, kCode);
  m.set_reg(15, kCode);
  m.run_for(20 * kPicosPerMilli);
  const long rewriting = heap();
  m.run_for(80 * kPicosPerMilli);
  EXPECT_LT(heap() - rewriting, 1024 * 1024) << "code that rewrites itself";
  EXPECT_GT(m.reg(2), 50'000u) << "and it ran";

  m.write32(sym("dabt_fix"), kUndecoded);  // the retried load aborts again
  put_arm({0xE5910000, 0xEAFFFFFD});       // ldr r0, [r1]; b .-4
  m.set_reg(1, kUndecoded);
  m.set_reg(15, kCode);
  m.run_for(100 * kPicosPerMilli);
  const long aborting = heap();
  const std::uint32_t aborts = record().count;
  m.run_for(400 * kPicosPerMilli);
  EXPECT_LT(heap() - aborting, 1024 * 1024) << "an abort loop";
  EXPECT_GT(record().count, aborts + 1000) << "and it aborted";
}

// Each pass of a loop rewrites an instruction the loop has already run
// (add #1 becomes add #16), by a store of its own or between calls; the
// rewritten instruction runs from its next pass on.
TEST_F(Exceptions, CodeRewrittenInRamRunsAsRewritten) {
  enter_mode(Mode::Sys);
  put_arm({0xE3A00000, 0xE2800001, 0xE59F100C, 0xE50F1010,  // mov r0, #0 / add r0, #1 / ldr r1,
           0xE350001F, 0xDAFFFFFA, kArmBxLr, 0xE2800010});  // =add #16 / str r1, [pc, #-16] /
                                                            // cmp r0, #31 / ble add
  EXPECT_EQ(m.call(kCode, {}, kPicosPerMilli), 33u) << "ARM, rewritten by its own store";
  put_thumb({0x2000, 0x3001, 0x4902, 0x8011,  // movs r0, #0 / adds r0, #1 / ldr r1, =adds #16 /
             0x281F, 0xDDFA, kThumbBxLr, 0,   // strh r1, [r2] / cmp r0, #31 / ble adds
             0x3010, 0});
  EXPECT_EQ(m.call(kCode | 1, {0, 0, kCode + 2}, kPicosPerMilli), 33u)
      << "Thumb, rewritten by its own store";
  put_arm({0xE3A00001, kArmBxLr});
  EXPECT_EQ(m.call(kCode, {}, kPicosPerMilli), 1u);
  put_arm({0xE3A00002, kArmBxLr});
  EXPECT_EQ(m.call(kCode, {}, kPicosPerMilli), 2u) << "rewritten between calls";
}

}  // namespace
}  // namespace coretest
