/*
 * Carries a scenario from its file to an exit code: read it, load the image into a machine, wire
 * the parts, open the outputs, run the steps, report. Bad input found while setting up ends the
 * run with 2 before a step has run. For the board, the image and the clock's start, the command
 * line wins over the scenario file. The output files are finished after the last step and before
 * their failures are read, because the exit code depends on both.
 */
#include "tool/scenario_run.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "board/board_file.hpp"
#include "board/machine.hpp"
#include "board/scenario_file.hpp"
#include "board/scenario_runner.hpp"
#include "core/time_text.hpp"
#include "io/console.hpp"
#include "io/vcd.hpp"
#include "tool/junit.hpp"
#include "tool/profile_files.hpp"
#include "tool/trace_file.hpp"

namespace sim::cli {

namespace {

constexpr int kExitFailed = 1, kExitUsage = 2;

int bad_input(const std::string& what) {
  std::fprintf(stderr, "lpc2103-sim: %s\n", what.c_str());
  return kExitUsage;
}

// The board as the scenario (or --board) wires it, then --attach and --wav
// parts; returns an error line, empty when all went well.
std::string wire(const Options& o, const Scenario& s, Machine& m, BoardTraces& traces) {
  const std::string board = o.board.empty() ? s.board : o.board;
  try {
    // With no board named, `traces` stays as the caller made it and only the --attach and --wav
    // parts are wired.
    if (!board.empty()) traces = load_board_file(board, m);
  } catch (const BoardFileError& e) {
    return e.what();
  }
  for (const std::string& spec : o.attach) {
    try {
      m.attach(spec);
    } catch (const std::invalid_argument& e) {
      return "--attach " + spec + ": " + e.what();
    }
  }
  for (const std::string& spec : o.wav) {
    // The last ":net=" splits the spec, so the file name may hold one too: "a:net=b.wav:net=P0.7"
    // gives the file "a:net=b.wav" and the net "P0.7". The 5 below is the length of ":net=".
    const std::size_t split = spec.rfind(":net=");
    try {
      m.attach("speaker", {{"file", spec.substr(0, split)}, {"net", spec.substr(split + 5)}});
    } catch (const std::invalid_argument& e) {
      return "--wav " + spec + ": " + e.what();
    }
  }
  return {};
}

void print_result(const std::string& file, const StepResult& r) {
  const std::string where = file + ":" + std::to_string(r.step->line);
  if (r.status == StepResult::Status::Passed)
    std::fprintf(stderr, "pass %s  %s: %s\n", seconds_text(r.end).c_str(), where.c_str(),
                 r.step->summary.c_str());
  else
    std::fprintf(stderr, "FAIL %s  %s: %s: %s\n", seconds_text(r.end).c_str(), where.c_str(),
                 r.step->summary.c_str(), r.message.c_str());
}

}  // namespace

int run_scenario(const Options& o) {
  Scenario s;
  try {
    s = read_scenario_file(o.scenario);
  } catch (const ScenarioError& e) {
    return bad_input(e.what());
  }
  const std::string image = o.image.empty() ? s.image : o.image;
  if (image.empty())
    return bad_input(o.scenario + ": no image (image = \"...\" in the file, or IMAGE)");
  MachineOptions mo;
  mo.verbose = o.verbose;
  mo.skip_poll_loops = !o.no_skip;
  // The scenario's date is parsed only when the command line gives no start.
  mo.rtc_start = o.rtc ? o.rtc : rtc::parse_date(s.rtc);
  Machine m(mo);
  try {
    // The flash file is set before load(), and both calls share the catch: a LoadError from either
    // refuses the run.
    if (!o.flash.empty()) m.keep_flash_in(o.flash);
    m.load(image);
  } catch (const LoadError& e) {
    return bad_input(e.what());
  }
  BoardTraces traces;
  // Wiring comes before the trace file, which looks its names up in the machine's nets.
  if (const std::string error = wire(o, s, m, traces); !error.empty()) return bad_input(error);
  std::string error;
  // A null writer is no error by itself, as a run may trace nothing; only `error` tells a refusal,
  // here and for the profile below.
  std::unique_ptr<VcdWriter> vcd = open_trace_file(o, traces, m, error);
  if (!error.empty()) return bad_input(error);
  const std::unique_ptr<ProfileFiles> profile = ProfileFiles::open(o, image, m, error);
  if (!error.empty()) return bad_input(error);
  if (o.console == ConsoleKind::Pty) return bad_input("--scenario: the console is stdio or none");
  std::unique_ptr<StdioConsole> console;
  // With no stdio console the pointer stays null and the board's bytes are dropped, so each use
  // below tests it first.
  if (o.console == ConsoleKind::Stdio) console = std::make_unique<StdioConsole>(false);

  ScenarioRunner runner(m, s, [&](std::uint8_t b) {
    if (console) console->write(b);
  });
  try {
    // Checked before run(), so a name that fails here ends with exit 2 and not as a failed step
    // halfway through.
    runner.check_names();
  } catch (const ScenarioError& e) {
    return bad_input(e.what());
  }
  const std::vector<StepResult> results = runner.run([&](const StepResult& r) {
    // Flushed before the result line, so that on a shared terminal a step's console output stands
    // above its verdict.
    if (console) console->flush();
    print_result(o.scenario, r);
  });
  if (console) console->flush();
  if (vcd) vcd->finish();
  if (profile) profile->finish();
  // The finishing calls all come before the failures are read below, so a write that fails only at
  // the end can still count.
  m.finish_parts();
  m.log().report_repeats();
  // A trace, sound, flash, profile or coverage file that could not be
  // written fails the run as it does any other.
  std::string failed_output =
      vcd && !vcd->failure().empty() ? vcd->failure() : m.log().output_failure();
  if (failed_output.empty() && profile) failed_output = profile->failure();
  // One failure is printed, the VCD's first, then the log's, then the profile's. It outranks the
  // steps: the run returns 1 here even if they all passed, and no JUnit report is written.
  if (!failed_output.empty()) {
    std::fprintf(stderr, "lpc2103-sim: %s\n", failed_output.c_str());
    return kExitFailed;
  }
  bool passed = true;
  // An empty result list leaves `passed` true and is reported as 0 steps passed.
  for (const StepResult& r : results) passed = passed && r.status == StepResult::Status::Passed;
  if (!o.junit.empty()) {
    // The suite is named after the file without directory or extension: "runs/blink.txt" gives
    // "blink".
    const std::string suite = std::filesystem::path(o.scenario).stem().string();
    if (!write_junit(o.junit, junit_report(suite, o.scenario, results)))
      return bad_input("--junit " + o.junit + ": cannot write it: " + std::strerror(errno));
  }
  if (passed)
    std::fprintf(stderr, "lpc2103-sim: %s: all %zu steps passed in %s of simulated time\n",
                 o.scenario.c_str(), results.size(), seconds_text(m.now()).c_str());
  return passed ? 0 : kExitFailed;
}

}  // namespace sim::cli
