/*
 * Drives the steps through the machine in simulated time. Each step gets a start, a limit and a
 * probe; a loop then looks at faults, the probe and the limit in that order, and lets the machine
 * run until it is stopped or the limit comes. Console bytes go to the echo, the backlog and the
 * running probe. The backlog is shared by all steps, which is how a text sent during one is found
 * by a later one.
 */
#include "board/scenario_runner.hpp"

#include <algorithm>

#include "board/scenario_file.hpp"
#include "core/time_text.hpp"

namespace sim {

namespace {

using Kind = ScenarioStep::Kind;

bool waits_by_default(Kind k) {
  return k == Kind::Expect || k == Kind::ExpectPulse || k == Kind::ExpectFault;
}

}  // namespace

ScenarioRunner::ScenarioRunner(Machine& machine, const Scenario& scenario,
                               std::function<void(std::uint8_t)> echo)
    : m_(machine), scenario_(scenario), echo_(std::move(echo)), faults_(machine) {
  m_.set_console_listener([this](std::uint8_t b) { on_console(b); });
}

void ScenarioRunner::on_console(std::uint8_t byte) {
  if (echo_) echo_(byte);
  backlog_.push(static_cast<char>(byte));
  // The push above comes first because a probe may read the byte from the backlog and not from the
  // argument.
  if (probe_) probe_->on_console(static_cast<char>(byte));
}

void ScenarioRunner::check_names() const {
  for (const ScenarioStep& s : scenario_.steps) {
    const auto fail = [&](const std::string& what) {
      // Gets past the catch below: ScenarioError is a runtime_error, not an invalid_argument, so
      // path and line are added once.
      throw ScenarioError(scenario_.path + ":" + std::to_string(s.line) + ": " + what);
    };
    try {
      if (!s.net.empty()) m_.nets().existing(s.net);
      if (s.part.empty()) continue;
      const Part& part = m_.part(s.part);
      const std::vector<PartKey> keys = part.keys();
      for (const auto& kv : s.keys) {
        const std::string& key = kv.first;
        const auto k = std::find_if(keys.begin(), keys.end(),
                                    [&](const PartKey& pk) { return pk.name == key; });
        std::string names;
        for (const PartKey& pk : keys) names += (names.empty() ? "" : ", ") + std::string(pk.name);
        if (k == keys.end())
          fail(std::string(part.kind()) + " '" + s.part + "' has no key '" + key +
               "' (keys: " + (names.empty() ? "none" : names) + ")");
        if (s.kind == Kind::Set && !k->settable)
          fail(std::string(part.kind()) + " '" + s.part + "': " + key + " can be read, not set");
        const PartValue v = value_for_key(part, key, kv.second);
        // Relies on PartValueType listing the types in the order of PartValue's alternatives.
        if (v.index() != static_cast<std::size_t>(k->type))
          fail(std::string(part.kind()) + " '" + s.part + "': " + key + " must be " +
               std::string(type_name(k->type)) + ", not " + describe(v));
      }
    } catch (const std::invalid_argument& e) {
      fail(e.what());
    }
  }
}

Picos ScenarioRunner::limit_of(const ScenarioStep& s, Picos start) const {
  switch (s.kind) {
    case Kind::Wait:
    case Kind::ExpectNo:
    case Kind::ExpectEdges: return start + s.span;
    // `span` is an instant here, not a length: until 2 s, started at 3 s, gives 3 s, and the step
    // ends at once.
    case Kind::Until: return std::max(start, s.span);
    default: break;
  }
  if (s.within) return start + *s.within;
  // A limit equal to the start means the step is judged with no time passing.
  return waits_by_default(s.kind) ? start + scenario_.within : start;
}

void ScenarioRunner::run_step(const ScenarioStep& s, StepResult& r) {
  r.start = m_.now();
  const Picos limit = limit_of(s, r.start);
  const auto finish = [&](const Verdict& v) {
    r.end = m_.now();
    r.status =
        v.state == Verdict::State::Passed ? StepResult::Status::Passed : StepResult::Status::Failed;
    r.message = v.detail;
    // Cleared before the probe is destroyed, so that a later console byte does not reach it.
    probe_ = nullptr;
  };
  std::unique_ptr<StepProbe> probe;
  try {
    probe = start_probe(s, ProbeContext{m_, backlog_, [this] { m_.stop_run(); }});
  } catch (const std::invalid_argument& e) {
    return finish(Verdict::failed(e.what()));
  }
  probe_ = probe.get();
  for (;;) {
    // Faults come before `poll`: a step that would pass at the instant of an unexpected fault
    // still fails.
    if (faults_.pending()) {
      const SeenFault f = faults_.take();
      if (s.kind == Kind::ExpectFault && (!s.fault || *s.fault == f.kind))
        return finish(Verdict::passed());
      return finish(Verdict::failed("a fault at " + seconds_text(f.at) + ": " + f.seen));
    }
    const Verdict v = probe->poll();
    if (!v.is_open()) return finish(v);
    if (m_.now() >= limit) {
      Verdict last = probe->at_limit();
      const bool waited = limit > r.start && s.kind != Kind::Wait && s.kind != Kind::Until &&
                          s.kind != Kind::ExpectNo && s.kind != Kind::ExpectEdges;
      if (waited && !last.is_open() && last.state == Verdict::State::Failed)
        last.detail = "not within " + span_text(limit - r.start) + "; " + last.detail;
      return finish(last);
    }
    try {
      // The remaining time is worked out anew: with a limit at 4 s and a wake at 3.4 s that left
      // the step open, 0.6 s remain.
      m_.run_until_stopped(limit - m_.now());
    } catch (const NoProgress& e) {
      return finish(Verdict::failed(e.what()));
    }
  }
}

std::vector<StepResult> ScenarioRunner::run(const std::function<void(const StepResult&)>& done) {
  std::vector<StepResult> results;
  for (const ScenarioStep& s : scenario_.steps) {
    results.emplace_back();
    // Each result points into `scenario_`, which must outlive it. Filling them all first leaves
    // the steps after a failure as NotRun.
    results.back().step = &s;
  }
  for (StepResult& r : results) {
    run_step(*r.step, r);
    done(r);
    if (r.status == StepResult::Status::Failed) break;
  }
  return results;
}

}  // namespace sim
