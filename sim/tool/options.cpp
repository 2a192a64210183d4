/*
 * Turns the command line into an Options value, and refuses bad input by throwing UsageError with
 * a one-line message. parse walks the arguments once from left to right; an option that takes a
 * value reads it from the next argument and checks it with the helpers here or with the shared
 * number, time, date and timescale parsers. Rules about combinations wait until the loop has
 * ended, so they hold whatever the order of the options. The helpers keep no state between calls.
 */
#include "tool/options.hpp"

#include "core/numbers.hpp"
#include "io/vcd.hpp"

namespace sim::cli {

namespace {

// Maps a hexadecimal digit of either case to its value, so 'b' and 'B' both give 11. The -1 for
// any other character is how unescape finds where a \x escape ends.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The shared parsers word their errors for --stop-after and --input: the
// option given is named instead.
template <typename F>
auto for_option(const std::string& option, const char* wording, F parse) {
  // Only a UsageError is caught and reworded; a result or any other exception passes through
  // unchanged.
  try {
    return parse();
  } catch (const UsageError& e) {
    std::string what = e.what();
    // rfind with position 0 can match only at the start, so a message with another opening is kept
    // as it is. For --expect, "--input: a lone backslash at the end" becomes "--expect: a lone
    // backslash at the end".
    if (what.rfind(wording, 0) == 0) what = option + what.substr(std::string(wording).size());
    throw UsageError(what);
  }
}

std::string text_option(const std::string& option, const std::string& value) {
  std::string text = for_option(option, "--input", [&] { return unescape(value); });
  // The emptiness test follows unescaping and applies to --expect and --fail-on; --input calls
  // unescape directly and so accepts an empty text.
  if (text.empty()) throw UsageError(option + ": an empty text");
  return text;
}

}  // namespace

Picos parse_seconds(const std::string& text) {
  bool too_long = false;
  const auto t = parse_time(text, &too_long);
  // Size is tested before syntax, so that a time flagged as too long is reported with the limit
  // and not as malformed. The product cannot overflow, because kMaxStopSeconds is kNever divided
  // by kPicosPerSecond, rounded down.
  if (too_long || (t && *t > kMaxStopSeconds * kPicosPerSecond))
    throw UsageError("--stop-after: '" + text + "' is more than the simulated clock counts (" +
                     std::to_string(kMaxStopSeconds) + " s)");
  if (!t)
    throw UsageError("--stop-after: '" + text +
                     "' is not a time (such as 2.5, 1s, 500ms, 20us: seconds without a unit)");
  return *t;
}

// The result may hold NUL bytes (from \0 or \x00), so its size counts, not a terminator. \0 takes
// no further digits: \012 gives a NUL, then '1' and '2'.
std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    // The increment steps onto the character that the backslash escapes; having none left is an
    // error.
    if (++i == text.size()) throw UsageError("--input: a lone backslash at the end");
    switch (text[i]) {
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case '0': out.push_back('\0'); break;
      case '\\': out.push_back('\\'); break;
      case '"': out.push_back('"'); break;
      case '\'': out.push_back('\''); break;
      case 'x': {
        // One or two digits are taken, so the value fits a byte: \x41 gives 4 * 16 + 1 = 65, 'A',
        // while \x414 gives 'A' and then a plain '4'. i is left on the last digit used, since the
        // loop's own ++i moves past it.
        const int hi = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
        if (hi < 0) throw UsageError("--input: \\x needs hexadecimal digits");
        int v = hi;
        ++i;
        if (i + 1 < text.size() && hex_digit(text[i + 1]) >= 0) {
          v = v * 16 + hex_digit(text[i + 1]);
          ++i;
        }
        out.push_back(static_cast<char>(v));
        break;
      }
      default: throw UsageError(std::string("--input: unknown escape \\") + text[i]);
    }
  }
  return out;
}

std::vector<std::string> parse_net_names(const std::string& text) {
  std::vector<std::string> names;
  std::size_t at = 0;
  // The test is <= because after a trailing comma at equals the size, and one more pass is needed
  // to see the empty last name. "P0.0," is therefore refused, as are "" and "a,,b".
  while (at <= text.size()) {
    const std::size_t comma = text.find(',', at);
    std::string name = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (name.empty()) throw UsageError("--trace: '" + text + "' has an empty net name");
    names.push_back(std::move(name));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return names;
}

// A repeated option overwrites the earlier value (--vcd), adds to a list (--trace, --attach,
// --wav, --expect, --fail-on) or is refused (--board, --scenario).
Options parse(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Bound once per pass, so a still names the option after value() has moved i on to its value.
    const std::string& a = args[i];
    // Advancing i here keeps the loop from reading the value as an option of its own. The next
    // argument is taken whatever it looks like, so "--input -h" types "-h". The reference points
    // into args and needs no copy.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--console") {
      o.console_given = true;
      const std::string& v = value();
      if (v == "stdio")
        o.console = ConsoleKind::Stdio;
      else if (v == "pty")
        o.console = ConsoleKind::Pty;
      else if (v == "none")
        o.console = ConsoleKind::None;
      else
        throw UsageError("--console: '" + v + "' is not stdio, pty or none");
    } else if (a == "--input") {
      o.input = unescape(value());
    } else if (a == "--stop-after") {
      o.stop_after = parse_seconds(value());
    } else if (a == "--realtime") {
      o.realtime = true;
    } else if (a == "--fast") {
      o.realtime = false;
    } else if (a == "--pace") {
      const std::string& v = value();
      const auto factor = parse_decimal(v);
      // Zero must not get through, as Pacer divides by its pace; kMaxPace itself is allowed.
      if (!factor || *factor <= 0 || *factor > kMaxPace)
        throw UsageError("--pace: '" + v + "' is not a factor above 0 and up to " +
                         format_decimal(kMaxPace));
      o.pace = *factor;
    } else if (a == "--vcd") {
      o.vcd = value();
    } else if (a == "--vcd-timescale") {
      const std::string& v = value();
      o.vcd_timescale = parse_vcd_timescale(v);
      if (!o.vcd_timescale)
        throw UsageError("--vcd-timescale: '" + v + "' is not one of " + kVcdTimescales);
    } else if (a == "--trace") {
      const auto names = parse_net_names(value());
      o.trace.insert(o.trace.end(), names.begin(), names.end());
    } else if (a == "--board") {
      if (!o.board.empty()) throw UsageError("--board given twice");
      o.board = value();
    } else if (a == "--attach") {
      const std::string& v = value();
      if (v == "help")
        o.list_parts = true;
      else
        o.attach.push_back(v);
    } else if (a == "--wav") {
      const std::string& v = value();
      // A match at position 0 means that the file name before ":net=" is empty, so ":net=pin6" is
      // refused too.
      if (v.find(":net=") == std::string::npos || v.find(":net=") == 0)
        throw UsageError("--wav: '" + v + "' is not FILE:net=NET (such as tune.wav:net=pin6)");
      o.wav.push_back(v);
    } else if (a == "--rtc") {
      const std::string& v = value();
      o.rtc = rtc::parse_date(v);
      if (!o.rtc) throw UsageError("--rtc: '" + v + "' is not a date and time YYYY-MM-DDTHH:MM:SS");
    } else if (a == "--flash") {
      o.flash = value();
    } else if (a == "--isp") {
      o.isp = true;
    } else if (a == "--verbose" || a == "-v") {
      o.verbose = true;
    } else if (a == "--exit-on-fault") {
      o.exit_on_fault = true;
    } else if (a == "--no-skip") {
      o.no_skip = true;
    } else if (a == "--gdb") {
      const std::string& v = value();
      const auto port = parse_integer(v);
      // Port 0 is valid and asks for any free port; the range check also makes the narrowing to
      // int below lossless.
      if (!port || *port < 0 || *port > 65535)
        throw UsageError("--gdb: '" + v + "' is not a TCP port (0 to 65535)");
      o.gdb_port = static_cast<int>(*port);
    } else if (a == "--view") {
      o.view_port = kDefaultViewPort;
      // The port is optional, so the next argument is consumed only if it parses as an integer.
      // "--view 9000 a.elf" uses port 9000, while "--view a.elf" keeps the default and leaves
      // a.elf to become the image.
      if (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-' &&
          parse_integer(args[i + 1])) {
        const std::string& v = args[++i];
        const auto port = parse_integer(v);
        if (*port < 0 || *port > 65535)
          throw UsageError("--view: '" + v + "' is not a TCP port (0 to 65535)");
        o.view_port = static_cast<int>(*port);
      }
    } else if (a == "--expect") {
      o.expect.push_back(text_option(a, value()));
    } else if (a == "--fail-on") {
      o.fail_on.push_back(text_option(a, value()));
    } else if (a == "--timeout") {
      const std::string& v = value();
      // parse_seconds words its errors for --stop-after, so they are renamed to --timeout here;
      // the same upper limit applies.
      o.timeout = for_option(a, "--stop-after", [&] { return parse_seconds(v); });
    } else if (a == "--scenario") {
      if (!o.scenario.empty()) throw UsageError("--scenario given twice");
      o.scenario = value();
    } else if (a == "--junit") {
      o.junit = value();
    } else if (a == "--profile") {
      o.profile = value();
    } else if (a == "--coverage") {
      // A lone "-" is not an option and falls through to the image name.
      o.coverage = value();
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      throw UsageError("unknown option " + a);
    } else if (o.image.empty()) {
      o.image = a;
    } else {
      throw UsageError("more than one image given ('" + o.image + "', '" + a + "')");
    }
  }
  // These requests need no image or consistent options, so the checks below are skipped. Errors
  // found in the loop have already been thrown by now.
  if (o.help || o.version || o.list_parts) return o;
  if (!o.junit.empty() && o.scenario.empty()) throw UsageError("--junit goes with --scenario");
  if (o.pace) {
    // realtime is an optional: it equals false only when --fast was given last, not when neither
    // option was. With neither, --pace turns pacing on.
    if (o.realtime == false) throw UsageError("--pace paces to the wall clock: no --fast");
    o.realtime = true;
  }
  // The optionals are tested for presence, not value, so "--gdb 0" or a timeout of zero clashes
  // with --scenario as well.
  if (!o.scenario.empty() && (!o.expect.empty() || !o.fail_on.empty() || o.timeout ||
                              o.stop_after || o.gdb_port || o.view_port))
    throw UsageError(
        "--scenario takes its expectations and times from the file (no --expect, "
        "--fail-on, --timeout, --stop-after, --gdb or --view)");
  // --isp or --flash alone lets a run start without an image, but not with these options. A
  // scenario passes, because its file may name the image.
  if ((!o.profile.empty() || !o.coverage.empty()) && o.image.empty() && o.scenario.empty())
    throw UsageError("--profile and --coverage need an image (its symbols and source lines)");
  // Compares the paths as spelled; neither is resolved first.
  if (!o.profile.empty() && o.profile == o.coverage)
    throw UsageError("--profile and --coverage name the same file");
  if (o.image.empty() && !o.isp && o.flash.empty() && o.scenario.empty())
    throw UsageError("no image given (without one, --isp or --flash FILE)");
  // This check and the next two apply only without --board, because a board file may supply the
  // missing half.
  if (o.board.empty() && !o.vcd.empty() && o.trace.empty())
    throw UsageError("--vcd needs --trace NETS (or a board file's traces)");
  if (o.board.empty() && o.vcd.empty() && !o.trace.empty())
    throw UsageError("--trace needs --vcd FILE (or a board file's vcd)");
  if (o.board.empty() && o.vcd.empty() && o.vcd_timescale)
    throw UsageError("--vcd-timescale needs --vcd FILE (or a board file's vcd)");
  return o;
}

// Defaults and limits are written out as plain text, so a change to kDefaultViewPort, for one,
// must be repeated here.
const char* usage() {
  return "usage: lpc2103-sim [options] IMAGE\n"
         "       lpc2103-sim [options] --isp|--flash FILE [IMAGE]\n"
         "Runs a firmware image (.elf, .hex or .bin) on a simulated LPC2103 board.\n"
         "\n"
         "  --console stdio|pty|none  UART0 on this terminal (default), a new pty, or nowhere\n"
         "  --input TEXT              type TEXT from 10 ms on (escapes \\n \\r \\t \\\\ \\xNN)\n"
         "  --stop-after TIME         stop after that much simulated time (2.5, 1s, 500ms)\n"
         "  --realtime                pace to the wall clock (default on a terminal)\n"
         "  --fast                    run as fast as possible (default otherwise)\n"
         "  --pace FACTOR             pace to FACTOR times real time (0.5, 4; implies --realtime)\n"
         "  --board FILE              wire the board as the TOML file describes\n"
         "  --vcd FILE --trace NETS   record nets (P0.0,pin10,chain1,...) as a VCD file\n"
         "  --vcd-timescale T         the VCD's time unit: 1ps, 10ps, ... 100us (default 1ns)\n"
         "  --attach NAME:KEY=VAL,..  attach a part; --attach help lists them\n"
         "  --wav FILE:net=NET        render the net's sound into FILE (16-bit 44.1 kHz WAV)\n"
         "  --rtc YYYY-MM-DDTHH:MM:SS start the RTC at this date (default: the host's time)\n"
         "  --flash FILE              keep the board's flash in FILE across runs\n"
         "  --isp                     hold P0.14 low at reset: the boot loader serves ISP on\n"
         "                            UART0 (with --console pty, for lpc21isp)\n"
         "  --verbose                 report unmodelled features and core details\n"
         "  --no-skip                 do not fast-forward busy-wait loops\n"
         "  --exit-on-fault           end with exit code 3 at the firmware's first fault\n"
         "  --gdb PORT                wait for GDB on 127.0.0.1:PORT (0: any free port);\n"
         "                            after it leaves, GDB may attach again (monitor help)\n"
         "  --expect TEXT             TEXT must appear on the console (repeatable, in order);\n"
         "                            exit 0 once the last has, 1 if one is missing at the end\n"
         "  --fail-on TEXT            fail (exit 1) as soon as TEXT appears on the console\n"
         "  --timeout SECONDS         fail if an expected text is still missing by then\n"
         "  --scenario FILE.toml      run the steps of a scenario file [IMAGE optional]\n"
         "  --junit FILE              with --scenario: write a JUnit XML report\n"
         "  --profile FILE            write a profile (callgrind format: callgrind_annotate,\n"
         "                            KCachegrind) of the run's functions and source lines\n"
         "  --coverage FILE           write the run's line and branch coverage (lcov tracefile)\n"
         "  --view [PORT]             show the board in the browser on 127.0.0.1:PORT (default\n"
         "                            8023; 0: any free port); the address is printed\n"
         "  --help, --version\n"
         "\n"
         "On a terminal the keyboard goes to the board; Ctrl-] quits.\n";
}

}  // namespace sim::cli
