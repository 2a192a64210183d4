// One probe per scenario step while it runs: it acts when the step starts
// (types, presses, sets), watches what the step looks for (console bytes,
// a net's edges, a part's state), and says whether the step has passed,
// failed or is still open. Probes call `wake` when their verdict may have
// changed, so the machine stops at that instant rather than at the limit.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "board/machine.hpp"
#include "board/scenario.hpp"
#include "core/time.hpp"

namespace sim {

struct Verdict {
  enum class State { Open, Passed, Failed } state = State::Open;
  std::string detail;  // for a failure: what was seen

  static Verdict open() { return {}; }
  static Verdict passed() { return {State::Passed, {}}; }
  static Verdict failed(std::string why) { return {State::Failed, std::move(why)}; }
  bool is_open() const { return state == State::Open; }
};

// The console bytes no expect step has taken yet (the oldest dropped beyond
// kConsoleBacklog), so that a text sent during a wait is still found by the
// expect after it; and the last bytes sent, for messages.
struct ConsoleBacklog {
  static constexpr std::size_t kConsoleBacklog = 4096, kTail = 256;
  std::string bytes;
  std::string tail;  // the last bytes sent, taken or not: what was seen
  void push(char c) {
    bytes.push_back(c);
    if (bytes.size() > kConsoleBacklog) bytes.erase(0, bytes.size() - kConsoleBacklog);
    tail.push_back(c);
    if (tail.size() > 2 * kTail) tail.erase(0, tail.size() - kTail);
  }
};

struct ProbeContext {
  Machine& machine;
  ConsoleBacklog& backlog;
  std::function<void()> wake;
};

class StepProbe {
 public:
  virtual ~StepProbe() = default;
  virtual Verdict poll() = 0;
  // The limit has come with the step still open: passed for the steps that
  // watch a span, else failed with what was missing and what was seen.
  virtual Verdict at_limit() = 0;
  virtual void on_console(char) {}  // after the byte joined the backlog
};

// A value of the file for a key of the part: a text where a number is
// wanted is read with its unit prefix ("47k"). Throws std::invalid_argument
// for a text that is no number.
PartValue value_for_key(const Part& part, const std::string& key, const PartValue& v);

// Starts the step's probe (its action is done here: text typed, button
// pressed). Throws std::invalid_argument for a part key that cannot take the
// value given.
std::unique_ptr<StepProbe> start_probe(const ScenarioStep& step, ProbeContext ctx);

}  // namespace sim
