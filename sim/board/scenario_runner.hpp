// Runs a scenario's steps on a machine, one after another in simulated
// time, and says how each went.
//
// A step passes as soon as what it looks for has happened (the machine
// stops at that instant) and fails at its limit, or at once when it sees
// what it must not (a text, too many edges). A fault the firmware takes
// fails the step it comes in, unless that step expects it (FaultWatch). The
// first failure ends the run; the steps after it are not run.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "board/fault_watch.hpp"
#include "board/machine.hpp"
#include "board/scenario.hpp"
#include "board/scenario_probes.hpp"

namespace sim {

struct StepResult {
  enum class Status { Passed, Failed, NotRun };
  const ScenarioStep* step = nullptr;
  Status status = Status::NotRun;
  Picos start = 0, end = 0;
  std::string message;  // a failure: what was expected, what was seen
};

class ScenarioRunner {
 public:
  // The machine is loaded and wired; the runner takes its console listener
  // (`echo` gets every console byte too).
  ScenarioRunner(Machine& machine, const Scenario& scenario,
                 std::function<void(std::uint8_t)> echo = {});

  // Checks what the steps name against the wired board (parts and their
  // keys, nets): throws ScenarioError "PATH:LINE: ..." (exit 2).
  void check_names() const;

  // Runs every step, calling `done` as each one ends; returns all results
  // (not-run steps included), in order.
  std::vector<StepResult> run(const std::function<void(const StepResult&)>& done);

 private:
  Picos limit_of(const ScenarioStep& s, Picos start) const;
  void run_step(const ScenarioStep& s, StepResult& r);
  void on_console(std::uint8_t byte);

  Machine& m_;
  const Scenario& scenario_;
  std::function<void(std::uint8_t)> echo_;
  FaultWatch faults_;
  ConsoleBacklog backlog_;
  StepProbe* probe_ = nullptr;  // the running step's
};

}  // namespace sim
