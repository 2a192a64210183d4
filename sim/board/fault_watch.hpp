// Whether the firmware has taken a fault: the one place that decides it, so
// that scenarios fail on a fault they did not expect.
//
// Today it reads the console: the firmware's fault handlers (startup/isr)
// each print a line, "Undefined routine ADDR", "Prefetch Abort ADDR", "Data
// Abort ADDR", "Fast Int", "Software Int", and a fault is reported when its
// line is complete (up to its line end, or 48 bytes). check_core() is where
// a report of the core's own exception entries plugs in, for programs whose
// handlers print nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/text_match.hpp"
#include "core/time.hpp"

namespace sim {

class Machine;

enum class FaultKind { Undefined, PrefetchAbort, DataAbort, Swi, Fiq };

// "undefined", "prefetch abort", "data abort", "swi", "fiq". From a name,
// also "any" (an empty kind); false for none of these.
const char* fault_name(FaultKind kind);
bool fault_from_name(const std::string& name, std::optional<FaultKind>& kind);

struct Fault {
  FaultKind kind;
  Picos at;
  std::string seen;  // how it showed: console "Data Abort 40000108"
};

class FaultWatch {
 public:
  explicit FaultWatch(Machine& machine);

  void feed(std::uint8_t byte, Picos at);  // each console byte as it is sent
  void check_core();                       // after each run of the machine

  bool pending() const { return !faults_.empty(); }
  Fault take();  // the oldest fault not taken yet; pending() first

 private:
  struct Line {
    TextMatch match;
    FaultKind kind;
  };
  Machine& machine_;
  std::vector<Line> lines_;
  std::optional<Fault> open_;  // a fault line still arriving
  std::deque<Fault> faults_;
};

}  // namespace sim
