// lpc2103-sim: runs a firmware image on the simulated board (see options.hpp).
//
// The machine runs in slices of simulated time; between slices the console's
// keyboard is read (queued to UART0 at the character time) and, when pacing
// to the wall clock, the program sleeps until the wall clock has caught up
// or a key comes (tool/pacer.hpp).
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "board/board_file.hpp"
#include "board/machine.hpp"
#include "io/console.hpp"
#include "io/gdb_stub.hpp"
#include "io/vcd.hpp"
#include "tool/expectations.hpp"
#include "tool/gdb_target.hpp"
#include "tool/options.hpp"
#include "tool/pacer.hpp"
#include "tool/profile_files.hpp"
#include "tool/scenario_run.hpp"
#include "tool/trace_file.hpp"
#include "view/view.hpp"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFault = 3;
constexpr int kExitFailed = 1;
constexpr int kExitSignalBase = 128;  // + the signal, as shells report a signal's end
constexpr sim::Picos kInputStart = 10 * sim::kPicosPerMilli;
constexpr sim::Picos kFastSlice = 50 * sim::kPicosPerMilli;
constexpr auto kPausedPoll = std::chrono::milliseconds(10);

volatile std::sig_atomic_t g_stop = 0;  // the signal that asks to end the run, or 0
void on_signal(int sig) {
  g_stop = sig;
}

// SIGINT and SIGTERM end the run; without SA_RESTART they also break a
// blocking wait (for GDB, say) at once. SIGPIPE is ignored: a reader of
// stdout or a GDB client that goes away loses its bytes, and the run goes on
// while it has anything else to do (see the loop's end).
void install_signal_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

sim::Picos saturating_add(sim::Picos a, sim::Picos b) {
  return a > sim::kNever - b ? sim::kNever : a + b;
}

// When the run ends by itself: --stop-after or --timeout, whichever is first.
sim::Picos run_end(const sim::cli::Options& o, sim::Picos start) {
  sim::Picos end = sim::kNever;
  if (o.stop_after) end = saturating_add(start, *o.stop_after);
  if (o.timeout) end = std::min(end, saturating_add(start, *o.timeout));
  return end;
}

// A speaker's WAV file takes the sound until the run ends.
bool renders_sound(sim::Machine& m) {
  for (const sim::Part* p : m.parts())
    if (p->kind() == "speaker") return true;
  return false;
}

int fail(const std::string& what) {
  std::fprintf(stderr, "lpc2103-sim: %s\n", what.c_str());
  return kExitUsage;
}

void list_parts() {
  std::printf("parts (--attach NAME:KEY=VALUE,...):\n");
  for (const auto* e : sim::PartRegistry::all()) std::printf("  %s\n", e->usage.c_str());
  std::printf("every part also takes name=TEXT, the name scenarios find it by\n");
}

int run(const sim::cli::Options& o) {
  sim::MachineOptions mo;
  mo.verbose = o.verbose;
  mo.skip_poll_loops = !o.no_skip;
  mo.rtc_start = o.rtc;
  mo.console_record = 0;  // every byte goes to the console as it comes
  sim::Machine m(mo);
  m.set_isp_at_reset(o.isp);
  try {
    if (!o.flash.empty()) m.keep_flash_in(o.flash);
    if (o.image.empty()) {
      m.power_up();
    } else {
      m.load(o.image);
    }
  } catch (const sim::LoadError& e) {
    return fail(e.what());
  }
  sim::BoardTraces board;
  if (!o.board.empty()) {
    try {
      board = sim::load_board_file(o.board, m);
    } catch (const sim::BoardFileError& e) {
      return fail(e.what());
    }
  }
  for (const std::string& spec : o.attach) {
    try {
      m.attach(spec);
    } catch (const std::invalid_argument& e) {
      return fail("--attach " + spec + ": " + e.what());
    }
  }
  for (const std::string& spec : o.wav) {
    const std::size_t split = spec.rfind(":net=");
    try {
      m.attach("speaker", {{"file", spec.substr(0, split)}, {"net", spec.substr(split + 5)}});
    } catch (const std::invalid_argument& e) {
      return fail("--wav " + spec + ": " + e.what());
    }
  }
  std::string trace_error;
  const std::unique_ptr<sim::VcdWriter> vcd = sim::cli::open_trace_file(o, board, m, trace_error);
  if (!trace_error.empty()) return fail(trace_error);
  const auto profile = sim::cli::ProfileFiles::open(o, o.image, m, trace_error);
  if (!trace_error.empty()) return fail(trace_error);

  std::unique_ptr<sim::ConsoleBackend> console;
  try {
    if (o.console == sim::cli::ConsoleKind::Pty) {
      auto pty = std::make_unique<sim::PtyConsole>();
      std::fprintf(stderr, "lpc2103-sim: console on %s\n", pty->path().c_str());
      console = std::move(pty);
    } else if (o.console == sim::cli::ConsoleKind::Stdio) {
      console = std::make_unique<sim::StdioConsole>();
    }
  } catch (const std::exception& e) {
    return fail(std::string("--console: ") + e.what());
  }
  // The browser view: the page is served from here on, the board runs once
  // the loop starts.
  std::unique_ptr<sim::view::View> view;
  bool realtime = o.realtime.value_or((console && console->interactive()) || o.view_port);
  if (o.view_port) {
    std::vector<std::string> traced = vcd ? board.resolve(m.nets()) : std::vector<std::string>{};
    if (vcd) traced.insert(traced.end(), o.trace.begin(), o.trace.end());
    try {
      view = std::make_unique<sim::view::View>(m, *o.view_port, traced, realtime);
    } catch (const std::exception& e) {
      return fail(std::string("--view: ") + e.what());
    }
    std::fprintf(stderr, "lpc2103-sim: view on %s\n", view->address().c_str());
  }
  sim::cli::Expectations expectations(o.expect, o.fail_on);
  std::unique_ptr<sim::cli::Pacer> pacer;  // when pacing to the wall clock
  std::string held;                        // paced output, shown on time
  m.set_console_listener([&](std::uint8_t b) {
    if (pacer) {
      held.push_back(static_cast<char>(b));
      if (const auto end = pacer->on_output(m.now()))
        m.scheduler().schedule(*end, [&m] { m.stop_run(); });
    } else if (console) {
      console->write(b);
    }
    if (view) view->console_byte(b);
    expectations.feed(b, m.now());
    if (expectations.decided()) m.stop_run();  // at once, not at the slice's end
  });
  if (console) m.set_console_host_rate([&] { return console->line_rate(); });
  if (o.input) {
    const std::string text = *o.input;
    m.scheduler().schedule(kInputStart, [&m, text] { m.console_input(text); });
  }

  sim::FaultReporter faults(m.source_lines());
  bool faulted = false;
  m.set_fault_listener([&](const sim::Fault& f) {
    if (const auto line = faults.report(f))
      std::fprintf(stderr, "lpc2103-sim: %s\n", line->c_str());
    if (o.exit_on_fault && !faulted) {
      faulted = true;
      m.stop_run();
    }
  });

  // The first file that could not be written, or "".
  const auto output_failure = [&]() -> std::string {
    if (vcd && !vcd->failure().empty()) return vcd->failure();
    if (profile && !profile->failure().empty()) return profile->failure();
    return m.log().output_failure();
  };
  // Whatever ends the run, its files are finished on the way out.
  std::unique_ptr<sim::GdbStub> gdb;
  const auto end_run = [&](int status) {
    if (gdb) {
      if (g_stop)
        gdb->report_terminated(g_stop);
      else
        gdb->report_exit(0);
    }
    if (console) {
      for (const char c : held) console->write(static_cast<std::uint8_t>(c));
      console->flush();
    }
    if (vcd) vcd->finish();
    if (profile) profile->finish();
    m.finish_parts();
    m.log().report_repeats();
    for (const std::string& line : faults.repeats())
      std::fprintf(stderr, "lpc2103-sim: %s\n", line.c_str());
    if (const std::string failed = output_failure(); !failed.empty()) {
      std::fprintf(stderr, "lpc2103-sim: %s\n", failed.c_str());
      return kExitFailed;
    }
    return g_stop ? kExitSignalBase + g_stop : status;
  };

  install_signal_handlers();
  sim::MachineTarget target(m);
  if (o.gdb_port) {
    try {
      gdb = std::make_unique<sim::GdbStub>(target, *o.gdb_port, [] { return g_stop != 0; });
    } catch (const std::exception& e) {
      return fail(std::string("--gdb: ") + e.what());
    }
    std::fprintf(stderr, "lpc2103-sim: waiting for GDB on 127.0.0.1:%d\n", gdb->port());
    if (!gdb->accept_client()) {
      gdb.reset();
      return end_run(0);
    }
  }
  bool gdb_halted = gdb != nullptr;

  const sim::Picos start = m.now();
  // Slices grow while nothing happens, but not under GDB or with a page
  // open (it is shown what the board does every few milliseconds).
  const auto make_pacer = [&] {
    return std::make_unique<sim::cli::Pacer>(m.now(), gdb == nullptr && !view,
                                             o.pace.value_or(1.0));
  };
  if (realtime) pacer = make_pacer();
  int status = 0;
  std::string typed;  // keys held back until the firmware had time to set up
  while (!g_stop && output_failure().empty()) {
    if (gdb && gdb_halted) {
      const sim::GdbStub::Action a = gdb->serve();
      if (a == sim::GdbStub::Action::Kill) {
        gdb.reset();
        break;
      }
      if (a == sim::GdbStub::Action::Stopped) break;
      gdb_halted = false;  // continued, or the client left: the board runs on
      // Pace from here: the time spent halted is not to be caught up.
      if (pacer) pacer->restart(m.now());
      continue;
    }
    if (console) {
      const std::string keys = console->read_available();
      if (pacer && !keys.empty()) pacer->on_input();
      typed += keys;
      if (console->quit_requested()) break;
    }
    if (view) {
      const sim::view::Turn turn = view->poll();
      typed += turn.keys;
      if (turn.realtime != realtime) {  // the page switched the speed
        realtime = turn.realtime;
        if (!realtime && console) {
          for (const char c : held) console->write(static_cast<std::uint8_t>(c));
          console->flush();
        }
        held.clear();
        pacer = realtime ? make_pacer() : nullptr;
      }
      // Pace from now: held or faster time is not caught up.
      if (pacer && (turn.repaced || turn.paused)) pacer->restart(m.now());
      if (turn.paused) {
        std::this_thread::sleep_for(kPausedPoll);
        continue;
      }
    }
    if (!typed.empty() && m.now() >= kInputStart) {
      m.console_input(typed);
      typed.clear();
    }
    if (expectations.decided()) break;
    sim::Picos until = m.now() < kInputStart ? kInputStart
                       : pacer               ? pacer->slice_end(m.now())
                                             : m.now() + kFastSlice;
    const sim::Picos end = run_end(o, start);
    if (m.now() >= end) break;
    until = std::min(until, end);
    try {
      if (gdb) {
        // Unattached, the board runs as without GDB (breakpoints would cost the loop skips).
        bool hit = false;
        if (gdb->attached())
          hit = m.run_until_breakpoint(until - m.now());
        else
          m.run_for(until - m.now());
        const sim::GdbStub::Event e = gdb->poll();
        if (e != sim::GdbStub::Event::Attached && (hit || e == sim::GdbStub::Event::Interrupt))
          gdb->report_stop(hit ? sim::GdbStub::kSigTrap : sim::GdbStub::kSigInt);
        gdb_halted = hit || e != sim::GdbStub::Event::None;
      } else {
        m.run_for(until - m.now());
      }
    } catch (const sim::NoProgress& e) {
      std::fprintf(stderr, "lpc2103-sim: %s\n", e.what());
      status = kExitFailed;
      break;
    }
    if (console) console->flush();
    if (faulted) {
      status = kExitFault;
      break;
    }
    if (console && console->output_gone() && !o.stop_after && !expectations.open() && !gdb &&
        !vcd && !view && !renders_sound(m))
      break;  // nobody reads the console and nothing else is waited for
    if (pacer) {
      // Held output waits for its time whatever is typed meanwhile.
      pacer->wait(m.now(), console && held.empty() ? console->input_fd() : -1);
      if (console) {
        for (const char c : held) console->write(static_cast<std::uint8_t>(c));
        console->flush();
      }
      held.clear();
    }
  }
  if (status == 0 && !g_stop) {
    if (const auto why = expectations.verdict(m.now())) {
      std::fprintf(stderr, "lpc2103-sim: %s\n", why->c_str());
      status = kExitFailed;
    }
  }
  return end_run(status);
}

}  // namespace

int main(int argc, char** argv) {
  sim::cli::Options o;
  try {
    o = sim::cli::parse(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const sim::cli::UsageError& e) {
    std::fprintf(stderr, "lpc2103-sim: %s (see --help)\n", e.what());
    return kExitUsage;
  }
  if (o.help) {
    std::fputs(sim::cli::usage(), stdout);
    return 0;
  }
  if (o.version) {
    std::printf("lpc2103-sim 0.1.0 (LPC2103 board simulator)\n");
    return 0;
  }
  if (o.list_parts) {
    list_parts();
    return 0;
  }
  try {
    if (!o.scenario.empty()) return sim::cli::run_scenario(o);
    return run(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lpc2103-sim: internal error: %s\n", e.what());
    return 1;
  }
}
