// The call graph and counts of an execution profile, from instruction
// streams written out by hand (ARM code), as the executor reports them: each
// instruction with where execution went on, an interrupt's entry after the
// instruction it came in behind (whose `next` is the vector).
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cpu/executor.hpp"
#include "profile/execution_profile.hpp"
#include "profile/lcov_writer.hpp"

namespace {

using sim::profile::CallArc;
using sim::profile::Costs;
using sim::profile::ProfileResult;

constexpr std::uint32_t kNop = 0xE1A00000, kBl = 0xEB000000, kB = 0xEA000000, kBne = 0x1A000000,
                        kBxLr = 0xE12FFF1E, kBxR3 = 0xE12FFF13, kMovLrPc = 0xE1A0E00F,
                        kLdrPcVector = 0xE51FFFF0, kSubsPcLr4 = 0xE25EF004;

// vectors 0x00-0x20, main 0x100, f 0x200, g 0x300, handler 0x400; each
// function's instructions on line (address / 4) of "a.c".
sim::profile::CodeMap code_map() {
  std::vector<sim::profile::LineRange> lines;
  for (std::uint32_t a = 0x100; a < 0x500; a += 4) lines.push_back({a, a + 4, 0, a / 4});
  return sim::profile::CodeMap({"a.c"},
                               {{"vectors", 0x00, 0x20, false},
                                {"main", 0x100, 0x140, false},
                                {"f", 0x200, 0x220, false},
                                {"g", 0x300, 0x320, false},
                                {"handler", 0x400, 0x420, false}},
                               lines, {{0x200, false}, {0x110, false}});
}

class Stream : public ::testing::Test {
 protected:
  sim::profile::CodeMap code = code_map();
  sim::profile::ExecutionProfile p{code};

  void run(std::uint32_t pc, std::uint32_t insn, std::uint32_t cycles, std::uint32_t next = 0) {
    p.executed(pc, false, insn, cycles, next ? next : pc + 4);
  }
  const CallArc& arc(const ProfileResult& r, std::uint32_t site) {
    for (const CallArc& a : r.arcs)
      if (a.site == site) return a;
    throw std::runtime_error("no call from " + std::to_string(site));
  }
  static const sim::profile::AddressCount& at(const ProfileResult& r, std::uint32_t addr) {
    for (const auto& a : r.addresses)
      if (a.addr == addr) return a;
    throw std::runtime_error("no count at " + std::to_string(addr));
  }
};

TEST_F(Stream, CallsReturnAndADirectBranchBackIsNoReturn) {
  run(0x100, kNop, 1);
  run(0x104, kBl, 3, 0x200);  // main calls f
  run(0x200, kNop, 1);
  run(0x204, kBl, 3, 0x200);  // f calls itself, to return to 0x208
  run(0x200, kNop, 2);
  run(0x204, kB, 3, 0x208);  // the inner f branches to 0x208 itself: no return
  run(0x208, kBxLr, 3, 0x208);
  run(0x208, kBxLr, 3, 0x108);  // the outer one returns to main
  run(0x108, kNop, 7);
  const ProfileResult r = p.result();
  EXPECT_EQ(r.total, (Costs{9, 26, 0}));
  const CallArc& outer = arc(r, 0x104);
  const CallArc& inner = arc(r, 0x204);
  EXPECT_EQ(code.functions()[static_cast<std::size_t>(outer.callee)].name, "f");
  EXPECT_EQ(outer.calls, 1u);
  EXPECT_EQ(inner.calls, 1u);
  EXPECT_EQ(inner.inclusive, (Costs{3, 8, 0}));
  EXPECT_EQ(outer.inclusive, (Costs{6, 15, 0})) << "main's instruction after the return is not f's";
}

TEST_F(Stream, AnInterruptBodyIsARootOfItsOwn) {
  run(0x104, kBl, 3, 0x200);
  run(0x200, kBne, 1, 0x18);  // not taken; the IRQ came in behind it
  p.exception({sim::Exception::Irq, 0x204, false}, 3);
  run(0x18, kLdrPcVector, 5, 0x400);
  run(0x400, kNop, 10);
  run(0x404, kSubsPcLr4, 4, 0x204);
  run(0x204, kBxLr, 3, 0x108);
  run(0x108, kNop, 1);
  const ProfileResult r = p.result();
  EXPECT_EQ(r.total.cycles, 30u);
  EXPECT_EQ(arc(r, 0x104).inclusive, (Costs{2, 4, 0})) << "the interrupt is not f's";
  EXPECT_EQ(arc(r, 0x18).inclusive, (Costs{2, 14, 0})) << "the vector went on to the handler";
  EXPECT_EQ(at(r, 0x18).self, (Costs{1, 3 + 5, 0})) << "entry cycles count at the vector";
  EXPECT_EQ(at(r, 0x200).runs, 1u);
  EXPECT_EQ(at(r, 0x200).taken, 0u) << "the branch was not taken; the interrupt took over";

  std::ostringstream lcov;
  sim::profile::write_lcov(lcov, r, code);
  EXPECT_NE(lcov.str().find("BRDA:128,0,0,0\nBRDA:128,0,1,1\n"), std::string::npos) << lcov.str();
  EXPECT_NE(lcov.str().find("BRDA:68,0,0,-\nBRDA:68,0,1,-\n"), std::string::npos)
      << "a branch that never ran: " << lcov.str();
}

TEST_F(Stream, TailCallsAndCallsThroughARegisterReturnTogether) {
  run(0x100, kMovLrPc, 1);
  run(0x104, kBxR3, 3, 0x200);  // a call through r3
  run(0x200, kB, 3, 0x300);     // f goes on in g, which returns for it
  run(0x300, kNop, 1);
  run(0x304, kBxLr, 3, 0x108);
  run(0x108, kNop, 1);
  p.skipped(0x108, 1000, 250);  // main's wait, fast-forwarded
  const ProfileResult r = p.result();
  EXPECT_EQ(arc(r, 0x104).inclusive, (Costs{3, 7, 0}));
  EXPECT_EQ(arc(r, 0x200).inclusive, (Costs{2, 4, 0}));
  EXPECT_EQ(at(r, 0x108).self, (Costs{251, 1001, 1000}));
  EXPECT_EQ(r.total, (Costs{256, 1012, 1000}));
}

// The interpreter core tells a Thumb BL's halves apart; Unicorn runs them
// as one instruction, told at the prefix. Either returns after the suffix.
TEST_F(Stream, AThumbCallInOneOrTwoHalvesReturnsAfterItsSuffix) {
  constexpr std::uint32_t kBlPrefix = 0xF000, kBlSuffix = 0xF800, kPopPc = 0xBD00,
                          kBxLrThumb = 0x4770, kMovs = 0x2000;
  auto thumb = [&](std::uint32_t pc, std::uint32_t insn, std::uint32_t cycles,
                   std::uint32_t next = 0) {
    p.executed(pc, true, insn, cycles, next ? next : pc + 2);
  };
  thumb(0x110, kBlPrefix, 1);
  thumb(0x112, kBlSuffix, 3, 0x300);
  thumb(0x300, kMovs, 1);
  thumb(0x302, kPopPc, 4, 0x114);
  thumb(0x114, kBlPrefix, 4, 0x300);  // both halves at once
  thumb(0x300, kMovs, 1);
  thumb(0x302, kBxLrThumb, 3, 0x118);
  thumb(0x118, kMovs, 9);
  const ProfileResult r = p.result();
  EXPECT_EQ(arc(r, 0x112).inclusive, (Costs{2, 5, 0}));
  EXPECT_EQ(arc(r, 0x114).inclusive, (Costs{2, 4, 0}));
  EXPECT_EQ(arc(r, 0x114).calls, 1u);
}

}  // namespace
