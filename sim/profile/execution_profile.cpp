/*
 * Turns the stream of executed instructions into counts per address and a call graph with
 * inclusive costs. An instruction is counted at once but then held, and its effect on the call
 * stack is settled only at the next event, since an exception may still change where it went.
 * Settling a jump pushes or pops frames; a frame remembers the running totals at its start, so its
 * costs are a subtraction when it is popped. Events must come in the order they happened.
 */
#include "profile/execution_profile.hpp"

#include <algorithm>

#include "cpu/decode.hpp"
#include "cpu/executor.hpp"

namespace sim::profile {

namespace {

constexpr std::size_t kMaxDepth = 4096;  // a handler that never returns cannot grow it further
constexpr std::uint32_t kArmMovLrPc = 0xE1A0E00F, kThumbMovLrPc = 0x46FE;

// Halfwords 0xF000 to 0xF7FF are the first half of a BL, 0xF800 to 0xFFFF the second.
bool thumb_bl_prefix(std::uint32_t h) {
  return (h >> 11) == 0x1E;
}
bool thumb_bl_suffix(std::uint32_t h) {
  return (h >> 11) == 0x1F;
}

}  // namespace

ExecutionProfile::ExecutionProfile(const CodeMap& code)
    : code_(code), flash_(kFlashSize / 2), ram_(kRamSize / 2), boot_(kBootSize / 2) {}

// One slot per halfword. The subtractions are unsigned, so an address below a base wraps to a huge
// value and one comparison checks both ends: 0x40000010 is ram_[8]. The arrays keep their size and
// map elements stay in place, so a held Slot pointer remains valid.
ExecutionProfile::Slot& ExecutionProfile::slot(std::uint32_t a) {
  if (a < kFlashSize) return flash_[a >> 1];
  if (a - kRamBase < kRamSize) return ram_[(a - kRamBase) >> 1];
  if (a - kBootBase < kBootSize) return boot_[(a - kBootBase) >> 1];
  return elsewhere_[a];
}

int ExecutionProfile::function_of(std::uint32_t addr) {
  Slot& s = slot(addr);
  // A flag of its own, because -1 is also a valid answer worth keeping.
  if (!s.resolved) {
    s.function = code_.function_at(addr);
    s.resolved = true;
  }
  return s.function;
}

bool ExecutionProfile::is_entry(std::uint32_t addr, int function) const {
  return function >= 0 && code_.functions()[static_cast<std::size_t>(function)].start == addr;
}

// The common case without a call: the instruction held went on to this one.
void ExecutionProfile::executed(std::uint32_t pc, bool thumb, std::uint32_t insn,
                                std::uint32_t cycles, std::uint32_t next) {
  if (!held_ || held_->next != pc || pc != held_->pc + (held_->thumb ? 2u : 4u) ||
      frames_.empty()) {
    arrive(pc);
  } else {
    // Straight-line code needs no more of settle() than this; count() then overwrites the
    // instruction held.
    linked_ = held_->insn == (held_->thumb ? kThumbMovLrPc : kArmMovLrPc);
    if (pc < kFlashSize) return count(flash_[pc >> 1], pc, thumb, insn, cycles, next);
  }
  count(slot(pc), pc, thumb, insn, cycles, next);
}

inline void ExecutionProfile::count(Slot& s, std::uint32_t pc, bool thumb, std::uint32_t insn,
                                    std::uint32_t cycles, std::uint32_t next) {
  ++s.runs;
  ++s.self.instructions;
  s.self.cycles += cycles;
  ++total_.instructions;
  total_.cycles += cycles;
  if (next != pc + (thumb ? 2u : 4u)) ++s.taken;
  held_ = Held{pc, next, insn, thumb, &s};
}

// Settles the instruction held, whose control went to `pc`.
void ExecutionProfile::arrive(std::uint32_t pc) {
  // Runs before the new instruction is counted, so a frame pushed here includes that instruction
  // but not the call that led to it.
  if (held_) {
    const Held h = *held_;
    held_.reset();
    settle(h);
    // Control went elsewhere than the instruction said: not the program's doing.
    if (pc != h.next && !return_to(pc)) push(function_of(pc), h.next, true, FrameKind::Root, 0);
  }
  if (frames_.empty()) push(function_of(pc), 0, false, FrameKind::Root, 0);
}

void ExecutionProfile::exception(const ExceptionEntry& e, std::uint32_t cycles) {
  if (held_) {
    Held h = *held_;
    held_.reset();
    const std::uint32_t after = h.pc + (h.thumb ? 2u : 4u);
    // count() took the jump to the vector for a branch taken; this undoes it, and with `next` put
    // back settle() sees no transfer.
    if (h.next != after) --h.slot->taken;  // it went to the vector, not by its own doing
    h.next = after;
    // A branch at 0x100 to 0x200 that an IRQ follows has e.insn 0x200: it counts as taken again,
    // and its transfer is settled before the handler's frame goes on top.
    if (e.kind == Exception::Irq || e.kind == Exception::Fiq) {
      // It ran to its end; the interrupt came in before the next one.
      h.next = e.insn;
      if (h.next != after) ++h.slot->taken;
    }
    settle(h);
  }
  std::uint32_t ret = e.insn;
  // These two resume after the instruction, an ARM SWI at 0x100 at 0x104; the other kinds are
  // expected back at e.insn itself.
  if (e.kind == Exception::Swi || e.kind == Exception::Undefined) ret += e.thumb ? 2 : 4;
  const std::uint32_t vector = vector_of(e.kind).vector;
  push(function_of(vector), ret, true, FrameKind::Root, 0);
  Slot& s = slot(vector);
  // Added after the push, so the entry cycles belong to the handler's frame and not to the code
  // interrupted.
  s.self.cycles += cycles;
  total_.cycles += cycles;
}

void ExecutionProfile::skipped(std::uint32_t pc, std::uint64_t cycles, std::uint64_t instructions) {
  // Settled first, so that a call or return just made puts the loop's costs in the right frame.
  if (held_) {
    const Held h = *held_;
    held_.reset();
    settle(h);
  }
  Slot& s = slot(pc);
  // The cycles count twice over, as cycles and as the wait part of them; `runs` stays as it is.
  const Costs c{instructions, cycles, cycles};
  s.self += c;
  total_ += c;
}

ExecutionProfile::Flow ExecutionProfile::flow_of(Slot& s, const Held& h) const {
  // The decoded flow is kept per address, but decoded anew if another instruction now stands
  // there, as in rewritten RAM.
  if (s.flow != Flow::Unknown && s.insn == h.insn) return s.flow;
  Flow f = Flow::None;
  if (h.thumb) {
    const decode::Insn in = decode::thumb(static_cast<std::uint16_t>(h.insn), h.pc);
    if (thumb_bl_suffix(h.insn))
      f = Flow::Call;
    else if (thumb_bl_prefix(h.insn))
      f = Flow::CallPair;  // both halves ran as one
    else if (in.branch_imm)
      f = Flow::Direct;
    else if (in.writes_pc)
      f = Flow::Indirect;
  } else {
    const decode::Insn in = decode::arm(h.insn, h.pc);
    if ((h.insn & 0x0F000000) == 0x0B000000 && (h.insn >> 28) != 0xF)
      f = Flow::Call;
    else if (in.branch_imm)
      f = Flow::Direct;
    else if (in.writes_pc)
      f = Flow::Indirect;
  }
  s.insn = h.insn;
  s.flow = f;
  return f;
}

void ExecutionProfile::settle(const Held& h) {
  const std::uint32_t size = h.thumb ? 2 : 4;
  if (h.next != h.pc + size) transfer(h);
  // Set only after transfer(), which needs to know whether the instruction before this one was MOV
  // LR,PC.
  linked_ = h.insn == (h.thumb ? kThumbMovLrPc : kArmMovLrPc);
}

void ExecutionProfile::transfer(const Held& h) {
  const std::uint32_t size = h.thumb ? 2 : 4;
  const Flow flow = flow_of(*h.slot, h);
  if (flow == Flow::None) return;
  if (flow == Flow::Call || flow == Flow::CallPair || (flow == Flow::Indirect && linked_)) {
    // A whole Thumb BL at 0x100 returns to 0x104, as does its suffix alone at 0x102.
    const std::uint32_t ret = h.pc + (flow == Flow::CallPair ? 4 : size);
    push(function_of(h.next), ret, true, FrameKind::Call, h.pc);
    return;
  }
  // Tried before the tail call, so a return address that is also a function's first instruction
  // still counts as a return.
  if (flow == Flow::Indirect && return_to(h.next)) return;
  const int target = function_of(h.next);
  if (target < 0 || target == top_function()) return;
  if (is_entry(h.next, target)) {
    // A loop back to the function's own start is no tail call, even when the top frame names
    // another function.
    if (target == function_of(h.pc)) return;
    if (frames_.empty()) {
      push(target, 0, false, FrameKind::Root, 0);
    } else {
      const Frame& top = frames_.back();
      // The new frame takes over the return address of the one below, so a single return ends
      // both.
      push(target, top.ret, top.has_ret, FrameKind::Tail, h.pc);
    }
    return;
  }
  if (flow != Flow::Indirect) return;
  for (std::size_t i = frames_.size(); i-- > 0;) {
    if (frames_[i].function == target) {
      // The target's own frame stays; only those above it end.
      pop_to(i + 1);
      return;
    }
  }
}

void ExecutionProfile::push(int function, std::uint32_t ret, bool has_ret, FrameKind kind,
                            std::uint32_t site) {
  if (frames_.size() >= kMaxDepth) frames_.erase(frames_.begin());
  CallArc* arc = nullptr;
  if (kind != FrameKind::Root) {
    // Site in the high half, callee in the low: site 0x100 and callee 3 give 0x10000000003. No
    // symbol (-1) becomes 0xFFFFFFFF.
    const std::uint64_t key = (std::uint64_t{site} << 32) | static_cast<std::uint32_t>(function);
    // Frames keep this pointer; growth of an unordered_map does not move its elements.
    arc = &arcs_[key];
    arc->site = site;
    arc->callee = function;
    ++arc->calls;
  }
  frames_.push_back({function, ret & ~1u, has_ret, kind, total_, excluded_, arc});
}

// Returns from the topmost frame returning to `addr` (and, for a tail call,
// from the frame it went on for).
bool ExecutionProfile::return_to(std::uint32_t addr) {
  for (std::size_t i = frames_.size(); i-- > 0;) {
    if (!frames_[i].has_ret || frames_[i].ret != addr) continue;
    while (i > 0 && frames_[i].kind == FrameKind::Tail) --i;
    // With frames root, call, tail, the last two returning to 0x104, the loop steps from 2 down to
    // 1 and only the root stays.
    pop_to(i);
    return true;
  }
  return false;
}

Costs ExecutionProfile::inclusive_of(const Frame& f) const {
  // A call begun at 100 cycles and ending at 180, with a 30-cycle interrupt inside, costs 50.
  return (total_ - f.start) - (excluded_ - f.excluded_at_start);
}

void ExecutionProfile::pop_to(std::size_t depth) {
  while (frames_.size() > depth) {
    const Frame& f = frames_.back();
    const Costs c = inclusive_of(f);
    if (f.arc) f.arc->inclusive += c;
    // Added after `c` is taken, which already leaves out inner roots: of 40 cycles with 10 in a
    // nested interrupt, 10 and then 30 are excluded, none twice.
    if (f.kind == FrameKind::Root) excluded_ += c;
    frames_.pop_back();
  }
}

ProfileResult ExecutionProfile::result() const {
  ProfileResult r;
  r.total = total_;
  std::unordered_map<const CallArc*, Costs> open;
  // Stands in for what pop_to() would have added to excluded_, so that open frames can be costed
  // without popping them.
  Costs roots_above;  // of the open root frames above the one at hand
  for (std::size_t i = frames_.size(); i-- > 0;) {
    const Frame& f = frames_[i];
    const Costs c = inclusive_of(f) - roots_above;
    // Open frames of a recursive call can share one arc, hence the sum.
    if (f.arc) open[f.arc] += c;
    if (f.kind == FrameKind::Root) roots_above += c;
  }
  for (const auto& [key, arc] : arcs_) {
    CallArc a = arc;
    if (auto it = open.find(&arc); it != open.end()) a.inclusive += it->second;
    r.arcs.push_back(a);
  }
  std::sort(r.arcs.begin(), r.arcs.end(), [](const CallArc& a, const CallArc& b) {
    return a.site != b.site ? a.site < b.site : a.callee < b.callee;
  });
  auto add = [&r](std::uint32_t addr, const Slot& s) {
    // A vector may have entry cycles without a run, so `runs` alone does not decide.
    if (s.runs || s.self.instructions || s.self.cycles)
      r.addresses.push_back({addr, s.runs, s.taken, s.self});
  };
  for (std::uint32_t i = 0; i < flash_.size(); ++i) add(2 * i, flash_[i]);
  for (std::uint32_t i = 0; i < ram_.size(); ++i) add(kRamBase + 2 * i, ram_[i]);
  for (std::uint32_t i = 0; i < boot_.size(); ++i) add(kBootBase + 2 * i, boot_[i]);
  for (const auto& [addr, s] : elsewhere_) add(addr, s);
  // elsewhere_ has no order, and its addresses may lie between the three areas.
  std::sort(r.addresses.begin(), r.addresses.end(),
            [](const AddressCount& a, const AddressCount& b) { return a.addr < b.addr; });
  return r;
}

}  // namespace sim::profile
