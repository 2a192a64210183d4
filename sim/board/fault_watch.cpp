#include "board/fault_watch.hpp"

#include "board/machine.hpp"

namespace sim {

namespace {

constexpr std::size_t kLongestLine = 48;

}  // namespace

const char* fault_name(FaultKind kind) {
  switch (kind) {
    case FaultKind::Undefined: return "undefined";
    case FaultKind::PrefetchAbort: return "prefetch abort";
    case FaultKind::DataAbort: return "data abort";
    case FaultKind::Swi: return "swi";
    case FaultKind::Fiq: return "fiq";
  }
  return "?";
}

bool fault_from_name(const std::string& name, std::optional<FaultKind>& kind) {
  kind.reset();
  if (name == "any") return true;
  for (FaultKind k : {FaultKind::Undefined, FaultKind::PrefetchAbort, FaultKind::DataAbort,
                      FaultKind::Swi, FaultKind::Fiq}) {
    if (name != fault_name(k)) continue;
    kind = k;
    return true;
  }
  return false;
}

FaultWatch::FaultWatch(Machine& machine) : machine_(machine) {
  lines_.push_back({TextMatch("Undefined routine"), FaultKind::Undefined});
  lines_.push_back({TextMatch("Prefetch Abort"), FaultKind::PrefetchAbort});
  lines_.push_back({TextMatch("Data Abort"), FaultKind::DataAbort});
  lines_.push_back({TextMatch("Fast Int"), FaultKind::Fiq});
  lines_.push_back({TextMatch("Software Int"), FaultKind::Swi});
}

void FaultWatch::feed(std::uint8_t byte, Picos at) {
  const auto c = static_cast<char>(byte);
  if (open_) {
    if (c == '\n' || c == '\r' || open_->seen.size() >= kLongestLine) {
      open_->seen = "console " + quoted(open_->seen);
      faults_.push_back(std::move(*open_));
      open_.reset();
      machine_.stop_run();
    } else {
      open_->seen.push_back(c);
    }
    return;
  }
  for (Line& l : lines_) {
    if (!l.match.feed(c)) continue;
    open_ = Fault{l.kind, at, l.match.text()};
    for (Line& other : lines_) other.match.reset();
    return;
  }
}

void FaultWatch::check_core() {
  // The core's own exception report goes here once it has one; the fault
  // handlers' lines cover the firmware's handlers meanwhile.
}

Fault FaultWatch::take() {
  Fault f = std::move(faults_.front());
  faults_.pop_front();
  return f;
}

}  // namespace sim
