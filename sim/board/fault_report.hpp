// The firmware's faults as a person (or CI) reads them: the processor
// exceptions the board's programs never take on purpose, each with the
// address of the instruction and, from the image's debug information, its
// source line and function:
//
//   [0.012345 s] data abort at 0x00000110 (main.c:6, main): write to 0x00000000
//
// Each address is told once per run; repeats are counted and told at the
// end. The firmware's own console line is not touched.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/source_lines.hpp"
#include "core/time.hpp"

namespace sim {

enum class FaultKind { Undefined, PrefetchAbort, DataAbort, StrayIrq, Fiq, Swi };

struct Fault {
  FaultKind kind;
  Picos time;
  // The faulting instruction; for a stray IRQ or an FIQ, the instruction
  // it interrupted (the one that would have run next).
  std::uint32_t address;
  std::uint32_t data_addr = 0;  // data abort
  bool write = false;           // data abort: by a store
  std::uint32_t channels = 0;   // stray IRQ: the VIC channels that asked
};

std::string_view fault_kind_name(FaultKind kind);  // "data abort", ...

// "data abort at 0x00000110 (main.c:6, main): write to 0x00000000": the
// kind, the place and what it touched, without the time.
std::string describe_fault(const Fault& f, const SourceLines& lines);

class FaultReporter {
 public:
  explicit FaultReporter(const SourceLines& lines) : lines_(lines) {}

  // The line for a fault at an address not seen before (without the tool's
  // "lpc2103-sim: " prefix), or nullopt for a repeat, which is counted.
  std::optional<std::string> report(const Fault& f);
  // One line for each fault that repeated: how many more times it came.
  std::vector<std::string> repeats() const;

 private:
  const SourceLines& lines_;
  // (kind, address) -> (kind and place as the first line told them, repeats)
  std::map<std::pair<FaultKind, std::uint32_t>, std::pair<std::string, std::uint64_t>> seen_;
};

}  // namespace sim
