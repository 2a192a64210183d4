// Told of every instruction the core runs, for profiles and coverage.
#pragma once
#include <cstdint>
namespace sim {
struct ExceptionEntry;  // executor.hpp
class ExecutionObserver {
 public:
  virtual ~ExecutionObserver() = default;
  // The instruction at `pc` (Thumb if `thumb`; `insn` its halfword or word) ran, or failed its
  // condition, and took `cycles` (wait states included); `next` is where execution goes on.
  virtual void executed(std::uint32_t pc, bool thumb, std::uint32_t insn, std::uint32_t cycles,
                        std::uint32_t next) = 0;
  // An exception (interrupts included) was entered; its cycles come in the next executed() or
  // skipped() call's accounting as the executor charges them: entry cycles are passed here.
  virtual void exception(const ExceptionEntry& e, std::uint32_t cycles) = 0;
  // A fast-forwarded loop at `pc` was jumped over: `cycles` and `instructions` passed there.
  virtual void skipped(std::uint32_t pc, std::uint64_t cycles, std::uint64_t instructions) = 0;
};
}  // namespace sim
