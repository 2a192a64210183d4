// The lpc2103-sim command line, run as a user runs it: exact console bytes on
// stdout, typed input paced from 10 ms on, simulated stop time, a run that
// outlives its stdout reader, and exit code 2 with one line on stderr for
// every kind of bad input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core_fixture.hpp"
#include "sim_process.hpp"
#include "tool/options.hpp"

namespace coretest {
namespace {

const std::string kUart = image("uart.elf");

TEST(Cli, StdoutCarriesExactlyTheConsoleBytes) {
  const Result r = run({"--stop-after", "0.05", kUart});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "hello\n") << "a pipe gets the bare line feed";
  EXPECT_EQ(r.err, "");
}

TEST(Cli, InputIsTypedFromTenMillisecondsOnePerCharacterTime) {
  // 19531 baud: 512 us per byte. 'a' completes at 10.512 ms and its echo
  // 512 us later; 'b' completes at 11.024 ms, its echo at about 11.54 ms.
  struct Case {
    const char* stop;
    const char* out;
  };
  for (const Case c :
       {Case{"0.0100", "hello\n"}, Case{"0.0110", "hello\n"}, Case{"0.0112", "hello\na"},
        Case{"0.0116", "hello\nab"}, Case{"0.05", "hello\nab\nbye\n"}}) {
    SCOPED_TRACE(c.stop);
    const Result r = run({"--input", "ab\\x0aq", "--stop-after", c.stop, kUart});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(Cli, StdinReachesTheConsole) {
  const Result r = run({"--stop-after", "0.05", kUart}, "xy");
  EXPECT_EQ(r.out, "hello\nxy");
}

TEST(Cli, ConsoleNoneSendsNothing) {
  const Result r = run({"--console", "none", "--stop-after", "0.05", kUart});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
}

TEST(Cli, ConsolePtyNamesItsDevice) {
  const Result r = run({"--console", "pty", "--fast", "--stop-after", "0.01", kUart});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.err.find("console on /dev/"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(Cli, VcdRecordsTheTracedPins) {
  const std::string vcd = scratch_dir() + "uart.vcd";
  const Result r = run({"--vcd", vcd, "--trace", "P0.0,P0.1", "--stop-after", "0.02", kUart});
  EXPECT_EQ(r.code, 0) << r.err;
  std::ifstream in(vcd);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_NE(s.str().find("$var"), std::string::npos);
  EXPECT_GT(s.str().size(), 200u) << "TXD0 toggled for hello";
}

TEST(Cli, BoardFileWiresPartsAndNamesTheTraces) {
  const std::string vcd = ::testing::TempDir() + "board.vcd";
  const std::string board = ::testing::TempDir() + "traced.toml";
  std::ofstream(board) << "[[part]]\nkind = \"compass\"\ncal = \"pin10\"\nstatus = \"pin11\"\n"
                       << "[trace]\nvcd = \"" << vcd << "\"\nnets = [\"P0.0\", \"pin11\"]\n";
  const Result r = run({"--board", board, "--trace", "P0.1", "--stop-after", "0.02", kUart});
  EXPECT_EQ(r.code, 0) << r.err;
  std::ifstream in(vcd);
  std::stringstream s;
  s << in.rdbuf();
  for (const char* var : {" P0_0 $end", " P0_19 $end", " P0_1 $end"})
    EXPECT_NE(s.str().find(var), std::string::npos) << var << " in\n" << s.str();
  const Result shipped =
      run({"--board", BOARDS_DIR "/compass.toml", "--stop-after", "0.02", kUart});
  EXPECT_EQ(shipped.code, 0) << shipped.err;
  EXPECT_EQ(shipped.out, "hello\n");
}

TEST(Cli, InformationalOptionsExitZero) {
  EXPECT_NE(run({"--help"}).out.find("usage: lpc2103-sim"), std::string::npos);
  EXPECT_EQ(run({"--help"}).code, 0);
  EXPECT_EQ(run({"--version"}).code, 0);
  const Result parts = run({"--attach", "help"});
  EXPECT_EQ(parts.code, 0);
  EXPECT_NE(parts.out.find("compass"), std::string::npos);
}

// --isp is the ISP button held at reset: the image stays in flash unstarted
// while the boot loader waits, and without an image the board boots blank.
TEST(Cli, IspKeepsTheImageFromStartingAndNeedsNoImage) {
  const Result held = run({"--isp", "--stop-after", "0.05", kUart});
  EXPECT_EQ(held.code, 0);
  EXPECT_EQ(held.out, "") << "the loader says nothing before '?'";
  const Result blank = run({"--isp", "--stop-after", "0.05"});
  EXPECT_EQ(blank.code, 0) << blank.err;
  EXPECT_EQ(blank.out, "");
  const Result answered = run({"--isp", "--input", "?", "--stop-after", "0.05"});
  EXPECT_EQ(answered.out, "Synchronized\r\n");
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Cli, ARunOutlivesItsStdoutReader) {
  const std::string kept = scratch_dir() + "kept.vcd";
  const std::string lost = scratch_dir() + "lost.vcd";
  const auto args = [&](const std::string& vcd) {
    return std::vector<std::string>{"--vcd", vcd, "--trace", "P0.0", "--stop-after", "0.05", kUart};
  };
  ASSERT_EQ(run(args(kept)).code, 0);
  const Result r = run(args(lost), "", /*stdout_closed=*/true);
  EXPECT_EQ(r.code, 0) << "not killed by SIGPIPE";
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(lost), slurp(kept)) << "the VCD covers the whole run";
}

TEST(Cli, StopTimesUpToWhatTheClockCountsAreTaken) {
  using sim::cli::parse_seconds;
  EXPECT_EQ(parse_seconds("0.000000000001"), 1u);
  EXPECT_EQ(parse_seconds("18446744"), 18446744 * kPicosPerSecond);
  // The time syntax of part options and board files.
  EXPECT_EQ(parse_seconds("2.5"), 2500 * kPicosPerMilli);
  EXPECT_EQ(parse_seconds("1s"), kPicosPerSecond);
  EXPECT_EQ(parse_seconds("500ms"), 500 * kPicosPerMilli);
  EXPECT_EQ(parse_seconds("20us"), 20 * kPicosPerMicro);
  EXPECT_EQ(parse_seconds("18446744s"), 18446744 * kPicosPerSecond);
  for (const char* bad : {"18446744.1", "18446745", "99999999999999999999999", "1.2.3", ".", " 1",
                          "1 ", "+1", "1e3", "-1", "1 s", "s", "18446745000ms"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parse_seconds(bad), sim::cli::UsageError);
  }
}

// A file of `size` bytes that occupies no disk: `head` and then a hole.
std::string sparse_file(const std::string& name, const std::string& head, off_t size) {
  const std::string path = scratch_dir() + name;
  std::ofstream(path, std::ios::binary) << head;
  EXPECT_EQ(::truncate(path.c_str(), size), 0);
  return path;
}

TEST(Cli, BadInputIsOneLineAndExitCodeTwo) {
  const std::string dir = scratch_dir();
  const std::string foreign = dir + "foreign.txt";
  std::ofstream(foreign) << "not firmware";
  const std::string big = dir + "big.bin";
  std::ofstream(big, std::ios::binary) << std::string(40000, '\0');
  const std::string zero = dir + "zero.bin";
  ::unlink(zero.c_str());
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  const std::string image_dir = dir + "image.elf";
  ::mkdir(image_dir.c_str(), 0755);
  const std::string bad_board = dir + "bad_board.toml";
  std::ofstream(bad_board) << "[[part]]\nkind = \"compass\"\ncal = \"P0.13\"\nstatus = \"P0.13\"\n";
  const std::string broken_board = dir + "broken_board.toml";
  std::ofstream(broken_board) << "[[part]\n";
  const std::string traced_board = dir + "traced_board.toml";
  std::ofstream(traced_board) << "[trace]\nnets = [\"P0.0\"]\n";
  const std::string vcd_board = dir + "vcd_board.toml";
  std::ofstream(vcd_board) << "[trace]\nvcd = \"x.vcd\"\n";
  struct Case {
    std::vector<std::string> args;
    const char* message;  // part of the one line
  };
  const std::vector<Case> cases = {
      {{"--board", broken_board, kUart},
       "broken_board.toml:1: the table header '[[part]' is not closed: it needs ']]'"},
      {{"--board", bad_board, kUart},
       "bad_board.toml:4: compass: cal and status must be different nets"},
      {{"--board", traced_board, kUart},
       "traced_board.toml:2: trace.nets: no VCD file to write them to (vcd = \"FILE\" in [trace], "
       "or --vcd FILE)"},
      {{"--board", vcd_board, kUart}, "vcd_board.toml:2: trace.vcd: no nets to trace"},
      {{image("cortex_m0.elf")},
       "cortex_m0.elf: built for ARMv6S-M (a Cortex-M core); the LPC2103's ARM7TDMI-S runs "
       "ARMv4T code only"},
      {{}, "no image given"},
      {{"--bogus", kUart}, "unknown option --bogus"},
      {{"--stop-after"}, "--stop-after needs a value"},
      {{"--stop-after", "soon", kUart}, "'soon' is not a time"},
      {{"--stop-after", " 1", kUart}, "' 1' is not a time"},
      {{"--stop-after", "+1", kUart}, "'+1' is not a time"},
      {{"--gdb", " 80", kUart}, "' 80' is not a TCP port"},
      {{"--gdb", "+80", kUart}, "'+80' is not a TCP port"},
      {{"--gdb", "80 ", kUart}, "'80 ' is not a TCP port"},
      {{"--rtc", " 2026-12-20T12:00:00", kUart}, "not a date and time"},
      {{"--rtc", "2026-+1-20T12:00:00", kUart}, "not a date and time"},
      {{"--stop-after", "18446745", kUart}, "more than the simulated clock counts"},
      {{"--console", "serial", kUart}, "not stdio, pty or none"},
      {{"--input", "\\q", kUart}, "unknown escape"},
      {{"--vcd", "x.vcd", kUart}, "--vcd needs --trace"},
      {{"--trace", "P0.40", "--vcd", "x.vcd", kUart}, "not a port-0 pin"},
      {{"--attach", "nosuchpart:x=1", kUart}, "nosuchpart"},
      {{"--attach", "compass:cal=P0.99,status=P0.19", kUart}, "P0.99"},
      {{"--gdb", "65536", kUart}, "not a TCP port"},
      {{kUart, kUart}, "more than one image"},
      {{dir + "missing.elf"}, "cannot open image"},
      {{foreign}, "not an ELF, Intel HEX (.hex) or raw binary (.bin) image"},
      {{big}, "too large"},
      {{image_dir}, "is a directory"},
      {{zero}, "not a regular file"},
      {{sparse_file("huge.bin", "", 1ll << 30)}, "image too large: 1073741824 bytes"},
      {{sparse_file("huge.hex", ":", 1ll << 30)}, "at most 1 MB"},
      {{sparse_file("huge.elf",
                    "\x7f"
                    "ELF",
                    1ll << 30)},
       "at most 64 MB"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const Result r = run(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_EQ(r.err.rfind("lpc2103-sim: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  for (const char* name : {"huge.bin", "huge.hex", "huge.elf"}) ::unlink((dir + name).c_str());
}

// A raw image says nothing of the core it was built for; Cortex-M vectors
// earn one warning line, and the image runs as the chip would run it.
TEST(Cli, ARawImageWithCortexMVectorsIsWarnedOfAndRuns) {
  for (const char* name : {"cortex_m0.bin", "cortex_m0.hex"}) {
    SCOPED_TRACE(name);
    const Result r = run({"--console", "none", "--stop-after", "10ms", image(name)});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_NE(r.err.find("warning: " + image(name) +
                         ": its first words look like a Cortex-M vector table (stack pointer "
                         "0x40002000, reset address 0x00000009)"),
              std::string::npos)
        << r.err;
  }
  EXPECT_EQ(run({"--console", "none", "--stop-after", "10ms", kUart}).err, "")
      << "ARM vectors are not warned of";
}

// The reset vector loads erased flash into PC: a jump to 0xFFFFFFFC, in the
// VIC's space, which the chip takes as a prefetch abort. The run still ends
// at its stop time, or on SIGTERM.
std::string top_of_memory_image() {
  const std::string bin = ::testing::TempDir() + "top_of_memory.bin";
  std::ofstream(bin, std::ios::binary) << std::string("\x18\xf0\x9f\xe5", 4);
  return bin;
}

TEST(Cli, AJumpToTheTopOfMemoryStillEnds) {
  const std::string bin = top_of_memory_image();
  const Result r = run({"--console", "none", "--stop-after", "0.01", bin});
  EXPECT_EQ(r.code, 0) << r.err;
  SimProcess sim({"--console", "none", "--realtime", bin});
  ::usleep(200000);
  ::kill(sim.pid(), SIGTERM);
  EXPECT_EQ(sim.wait_exit(), 0) << "SIGTERM ends the run";
}

}  // namespace
}  // namespace coretest
