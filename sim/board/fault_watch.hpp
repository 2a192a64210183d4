// Whether the firmware has taken a fault: the one place that decides it, so
// that scenarios fail on a fault they did not expect. It listens to the
// machine's fault reports (the core entering an undefined-instruction,
// abort, SWI or FIQ exception, or a stray IRQ handed the default vector), so
// a program whose handlers print nothing is caught as well.
#pragma once

#include <deque>
#include <optional>
#include <string>

#include "board/fault_report.hpp"
#include "core/time.hpp"

namespace sim {

class Machine;

// "undefined", "prefetch abort", "data abort", "swi", "fiq", "stray irq":
// the names a scenario gives. From a name, also "any" (an empty kind);
// false for none of these.
const char* fault_name(FaultKind kind);
bool fault_from_name(const std::string& name, std::optional<FaultKind>& kind);

struct SeenFault {
  FaultKind kind;
  Picos at;
  std::string seen;  // "data abort at 0x00000184 (main.c:56, peek): read from 0x00100000"
};

class FaultWatch {
 public:
  explicit FaultWatch(Machine& machine);  // listens from now on
  ~FaultWatch();                          // and no longer
  FaultWatch(const FaultWatch&) = delete;
  FaultWatch& operator=(const FaultWatch&) = delete;

  bool pending() const { return !faults_.empty(); }
  SeenFault take();  // the oldest fault not taken yet; pending() first

 private:
  Machine& machine_;
  std::deque<SeenFault> faults_;
};

}  // namespace sim
