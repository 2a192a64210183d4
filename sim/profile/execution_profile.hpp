// What profiles and coverage report, gathered from the core's account of
// every instruction (cpu/execution_observer.hpp).
//
// Per instruction address: how often it ran (or failed its condition), how
// often execution then did not go on at the next instruction (a branch
// taken), and its costs: instructions, cycles (wait states included) and, of
// those, the cycles of fast-forwarded loops, which count where the loop's
// jumped-over iterations would have run. An exception's entry cycles count at
// its vector.
//
// The call graph, kept as a stack of frames by control flow alone (the
// observer sees no registers):
//   - a call is a BL (Thumb: its suffix, or the prefix where both halves come
//     as one instruction), or a PC write right after MOV LR,PC; it returns to
//     the instruction after it;
//   - an indirect PC write (BX, POP/LDM with PC, MOV/LDR/ADD into PC) to the
//     return address of a frame returns from it and from the frames above;
//     a direct branch never does, so a loop back to the instruction after a
//     recursive call is no return;
//   - a jump (direct or not) to another function's first instruction is a
//     tail call (a veneer, a call through a register helper): the callee
//     returns for its caller too;
//   - an indirect jump into the middle of a function lower on the stack
//     (a switch helper going back into its caller) returns to it;
//   - an exception entry starts a frame of its own that returns at its
//     return address, and so does a jump the program did not make (a
//     harness call, a debugger setting PC), returning where the program was.
//     Such root frames' costs are not charged to the frames they interrupted.
// A call's inclusive costs are what ran from its first instruction to its
// return, less the root frames in between.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "cpu/execution_observer.hpp"
#include "profile/code_map.hpp"

namespace sim::profile {

struct Costs {
  std::uint64_t instructions = 0;
  std::uint64_t cycles = 0;  // wait states and fast-forwarded loops included
  std::uint64_t wait = 0;    // of the cycles, those of fast-forwarded loops

  Costs& operator+=(const Costs& o) {
    instructions += o.instructions;
    cycles += o.cycles;
    wait += o.wait;
    return *this;
  }
  Costs& operator-=(const Costs& o) {
    instructions -= o.instructions;
    cycles -= o.cycles;
    wait -= o.wait;
    return *this;
  }
  friend Costs operator-(Costs a, const Costs& b) { return a -= b; }
  friend Costs operator+(Costs a, const Costs& b) { return a += b; }
  bool operator==(const Costs&) const = default;
};

struct AddressCount {
  std::uint32_t addr = 0;
  std::uint64_t runs = 0;   // instruction by instruction
  std::uint64_t taken = 0;  // of the runs, those not followed by the next instruction
  Costs self;
};

struct CallArc {
  std::uint32_t site = 0;  // the calling (or tail-jumping) instruction
  int callee = -1;         // index in CodeMap::functions(); -1: no symbol
  std::uint64_t calls = 0;
  Costs inclusive;
};

struct ProfileResult {
  Costs total;
  std::vector<AddressCount> addresses;  // by address: those with any count
  std::vector<CallArc> arcs;            // by site, then callee
};

class ExecutionProfile : public ExecutionObserver {
 public:
  explicit ExecutionProfile(const CodeMap& code);

  void executed(std::uint32_t pc, bool thumb, std::uint32_t insn, std::uint32_t cycles,
                std::uint32_t next) override;
  void exception(const ExceptionEntry& e, std::uint32_t cycles) override;
  void skipped(std::uint32_t pc, std::uint64_t cycles, std::uint64_t instructions) override;

  // What was gathered so far; calls not yet returned count with their costs
  // until now.
  ProfileResult result() const;

 private:
  enum class Flow : std::uint8_t { Unknown, None, Call, CallPair, Direct, Indirect };
  struct Slot {
    std::uint64_t runs = 0, taken = 0;
    Costs self;
    std::uint32_t insn = 0;  // what `flow` was decoded from
    Flow flow = Flow::Unknown;
    bool resolved = false;  // `function` is known
    int function = -1;
  };
  enum class FrameKind : std::uint8_t { Call, Tail, Root };
  struct Frame {
    int function;
    std::uint32_t ret;
    bool has_ret;
    FrameKind kind;
    Costs start, excluded_at_start;
    CallArc* arc;  // nullptr for roots
  };
  struct Held {
    std::uint32_t pc, next, insn;
    bool thumb;
    Slot* slot;
  };

  Slot& slot(std::uint32_t addr);
  int function_of(std::uint32_t addr);
  bool is_entry(std::uint32_t addr, int function) const;
  Flow flow_of(Slot& s, const Held& h) const;
  void settle(const Held& h);
  [[gnu::noinline]] void arrive(std::uint32_t pc);
  [[gnu::always_inline]] void count(Slot& s, std::uint32_t pc, bool thumb, std::uint32_t insn,
                                    std::uint32_t cycles, std::uint32_t next);
  void transfer(const Held& h);
  void push(int function, std::uint32_t ret, bool has_ret, FrameKind kind, std::uint32_t site);
  bool return_to(std::uint32_t addr);
  void pop_to(std::size_t depth);
  Costs inclusive_of(const Frame& f) const;
  int top_function() const { return frames_.empty() ? -2 : frames_.back().function; }

  const CodeMap& code_;
  static constexpr std::uint32_t kFlashSize = 0x8000, kRamBase = 0x40000000, kRamSize = 0x2000,
                                 kBootBase = 0x7FFFE000, kBootSize = 0x2000;
  std::vector<Slot> flash_, ram_, boot_;
  std::unordered_map<std::uint32_t, Slot> elsewhere_;
  std::optional<Held> held_;
  bool linked_ = false;  // the instruction settled last was MOV LR,PC
  Costs total_, excluded_;
  std::vector<Frame> frames_;
  std::unordered_map<std::uint64_t, CallArc> arcs_;
};

}  // namespace sim::profile
