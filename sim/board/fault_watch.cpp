/*
 * Queues each fault the machine reports, with its text made at once, and asks the machine to stop
 * the run. The caller then checks pending() and empties the queue with take(), oldest first. The
 * listener holds this object's address, so the destructor has to unhook it.
 */
#include "board/fault_watch.hpp"

#include "board/machine.hpp"

namespace sim {

namespace {

constexpr FaultKind kKinds[] = {FaultKind::Undefined, FaultKind::PrefetchAbort,
                                FaultKind::DataAbort, FaultKind::Swi,
                                FaultKind::Fiq,       FaultKind::StrayIrq};

}  // namespace

const char* fault_name(FaultKind kind) {
  switch (kind) {
    case FaultKind::Undefined: return "undefined";
    case FaultKind::PrefetchAbort: return "prefetch abort";
    case FaultKind::DataAbort: return "data abort";
    case FaultKind::Swi: return "swi";
    case FaultKind::Fiq: return "fiq";
    case FaultKind::StrayIrq: return "stray irq";
  }
  return "?";
}

bool fault_from_name(const std::string& name, std::optional<FaultKind>& kind) {
  // An empty kind with true means any fault; with false it means the name is unknown.
  kind.reset();
  if (name == "any") return true;
  for (FaultKind k : kKinds) {
    if (name != fault_name(k)) continue;
    kind = k;
    return true;
  }
  return false;
}

FaultWatch::FaultWatch(Machine& machine) : machine_(machine) {
  machine_.set_fault_listener([this](const Fault& f) {
    faults_.push_back({f.kind, f.time, describe_fault(f, machine_.source_lines())});
    machine_.stop_run();
  });
}

FaultWatch::~FaultWatch() {
  machine_.set_fault_listener(nullptr);
}

SeenFault FaultWatch::take() {
  SeenFault f = std::move(faults_.front());
  faults_.pop_front();
  return f;
}

}  // namespace sim
