// The command line of lpc2103-sim.
//
//   lpc2103-sim [options] IMAGE        IMAGE: .elf, .hex or .bin
//   lpc2103-sim [options] --isp|--flash FILE [IMAGE]
//                                      no image: the flash as it is (erased
//                                      without --flash), so the boot loader
//                                      waits for ISP on UART0
//
//   --console stdio|pty|none  where UART0 goes (default stdio). On a terminal
//                             the keyboard is raw, a bare LF shows as a new
//                             line, and Ctrl-] quits. pty prints the device
//                             to connect a terminal program to on stderr.
//   --input TEXT              types TEXT (C escapes \n \r \t \\ \xNN) from
//                             10 ms of simulated time on, one byte per
//                             character time at the programmed baud rate
//   --stop-after TIME         ends after that much simulated time (exit 0; at
//                             most kMaxStopSeconds): seconds, or a time with
//                             a unit as part options take it (500ms)
//   --realtime / --fast       pace simulated time to the wall clock (default
//                             when the console is interactive) / run flat out
//   --pace FACTOR             paced, the board's time runs FACTOR times as
//                             fast as the wall clock's (at most kMaxPace)
//   --board FILE              wires the board as the TOML file FILE describes
//                             (parts, pulls, idle levels, voltages, traces)
//   --vcd FILE --trace NETS   writes the nets NETS (P0.0,pin10,chain1,...) to
//                             FILE, under the names given; a board file may
//                             name both instead
//   --vcd-timescale T         the VCD's unit (kVcdTimescales; default 1 ns,
//                             or the board file's); edges round to the
//                             nearest tick (see io/vcd.hpp)
//   --attach NAME:K=V,...     attaches a part (repeatable; --attach help lists;
//                             after the board file's parts)
//   --wav FILE:net=NET        a speaker on NET renders its sound into FILE
//                             (repeatable; the same as --attach speaker:...)
//   --rtc YYYY-MM-DDTHH:MM:SS the RTC's date and time at power-up (default:
//                             the host's local time), so runs repeat exactly
//   --flash FILE              the board keeps its flash in FILE: loaded from
//                             it, the image's sectors programmed over it, and
//                             written back whenever the program changes flash
//   --isp                     P0.14 held low through the reset and let go (the
//                             ISP button): the boot loader serves ISP on UART0
//                             until a programmer's "G 0 A" starts the image
//   --exit-on-fault           ends the run with exit code 3 when the firmware
//                             takes a fault (each is reported on stderr with
//                             its address and source line either way)
//   --verbose                 reports unmodelled features and core details
//   --no-skip                 runs poll loops instruction by instruction
//   --gdb PORT                waits for GDB on 127.0.0.1:PORT (0: any free port,
//                             printed on stderr), halted at the reset vector;
//                             after a client leaves the board runs on and the
//                             next client attaches to the same run
//   --expect TEXT             TEXT must appear on the console (repeatable: in
//                             this order; C escapes as --input); the run ends
//                             once the last has appeared, exit 0, else exit 1
//   --fail-on TEXT            the run fails (exit 1) as soon as TEXT appears
//   --timeout SECONDS         simulated time after which an expected text
//                             still missing fails the run
//   --scenario FILE           runs the steps of a scenario file (see
//                             board/scenario_file.hpp); the image may come
//                             from the file
//   --junit FILE              with --scenario: a JUnit XML report of the steps
//   --profile FILE            writes a profile of the run in callgrind's format
//                             (functions and source lines of the ELF image:
//                             instructions, cycles and fast-forwarded waits,
//                             self and inclusive, with the call graph)
//   --coverage FILE           writes the run's coverage as an lcov tracefile
//                             (line counts, taken/not taken of each
//                             conditional branch); both work with --scenario
//   --view [PORT]             serves the board in the browser on 127.0.0.1:PORT
//                             (default kDefaultViewPort; 0: any free port) and
//                             prints its address (with its access token) on
//                             stderr; paced to real time unless --fast
//   --help, --version
//
// Bad input (unknown option, missing value, unreadable image, bad part, bad
// board file) is one line on stderr and exit code 2.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "chip/rtc_calendar.hpp"
#include "core/time.hpp"

namespace sim::cli {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class ConsoleKind { Stdio, Pty, None };

struct Options {
  std::string image;
  ConsoleKind console = ConsoleKind::Stdio;
  std::optional<std::string> input;
  std::optional<Picos> stop_after;
  std::optional<bool> realtime;
  std::optional<double> pace;  // paced runs: board seconds per wall second
  std::string board;
  std::string vcd;
  std::vector<std::string> trace;  // net names, resolved once the board is wired
  std::optional<Picos> vcd_timescale;
  std::vector<std::string> attach;
  std::vector<std::string> wav;  // "FILE:net=NET": a speaker part writing FILE
  std::optional<rtc::Counters> rtc;
  std::string flash;
  bool isp = false;
  bool list_parts = false;
  bool verbose = false;
  bool no_skip = false;
  bool exit_on_fault = false;
  std::optional<int> gdb_port;
  std::optional<int> view_port;
  std::vector<std::string> expect, fail_on;  // unescaped texts
  std::optional<Picos> timeout;
  std::string scenario, junit;
  std::string profile, coverage;  // files to write when the run ends
  bool console_given = false;     // --console was on the command line
  bool help = false;
  bool version = false;
};

Options parse(const std::vector<std::string>& args);  // throws UsageError

inline constexpr int kDefaultViewPort = 8023;

// The longest run: whole seconds that 64 bits of picoseconds hold (213 days).
inline constexpr Picos kMaxStopSeconds = kNever / kPicosPerSecond;
// Faster than this a paced board would only be a slow --fast.
inline constexpr double kMaxPace = 1000;

// "1.5", "1.5s", "1500ms" -> 1.5 s in picoseconds, exactly (the time syntax
// of core/numbers.hpp); throws UsageError (also for more than
// kMaxStopSeconds).
Picos parse_seconds(const std::string& text);
// C escapes \n \r \t \\ \" \0 \xNN; throws UsageError on a bad escape.
std::string unescape(const std::string& text);
// "P0.0,chain1" -> {"P0.0", "chain1"}; throws UsageError on an empty name.
std::vector<std::string> parse_net_names(const std::string& text);

const char* usage();

}  // namespace sim::cli
