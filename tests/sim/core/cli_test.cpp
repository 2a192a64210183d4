// The lpc2103-sim command line, run as a user runs it: exact console bytes on
// stdout, typed input paced from 10 ms on, simulated stop time, a run that
// outlives its stdout reader, and exit code 2 with one line on stderr for
// every kind of bad input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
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

// The variables keep the names given (a net named twice appears once, under
// its first name), in the timescale asked for: the same run at 1 ps and at
// coarser ticks has every change at its time rounded to the nearest tick.
TEST(Cli, VcdKeepsTheTracedNamesAndRoundsToItsTimescale) {
  const auto record = [](const std::vector<std::string>& timescale) {
    const std::string vcd = scratch_dir() + "named.vcd";
    std::vector<std::string> args = {"--attach", "led:net=chain1",        "--vcd",        vcd,
                                     "--trace",  "pin8,chain1,P0.6,P0.0", "--stop-after", "0.03",
                                     kUart};
    args.insert(args.begin(), timescale.begin(), timescale.end());
    const Result r = run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    std::ostringstream text;
    text << std::ifstream(vcd).rdbuf();
    return text.str();
  };
  const auto stamps = [](const std::string& text, Picos tick) {
    std::vector<Picos> rounded;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      if (line[0] == '#') rounded.push_back((std::stoull(line.substr(1)) + tick / 2) / tick);
    return rounded;
  };
  const std::string exact = record({"--vcd-timescale", "1ps"});
  const std::string vars =
      "$scope module board $end\n$var wire 1 ! pin8 $end\n$var wire 1 \" chain1 $end\n"
      "$var wire 1 # P0_0 $end\n$upscope $end\n";
  EXPECT_NE(exact.find("$timescale 1ps $end\n" + vars), std::string::npos) << exact;
  EXPECT_GT(stamps(exact, 1).size(), 20u) << "TXD0 sent hello";
  struct Case {
    std::vector<std::string> option;
    const char* header;
    Picos tick;
  };
  for (const Case& c : {Case{{}, "$timescale 1ns $end\n", 1000},
                        Case{{"--vcd-timescale", "100ns"}, "$timescale 100ns $end\n", 100'000}}) {
    SCOPED_TRACE(c.header);
    const std::string text = record(c.option);
    EXPECT_NE(text.find(c.header + vars), std::string::npos) << text;
    EXPECT_EQ(stamps(text, 1), stamps(exact, c.tick));
  }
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
  for (const char* var : {" P0_0 $end", " pin11 $end", " P0_1 $end"})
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
      {{"--view", "70000", kUart}, "--view: '70000' is not a TCP port"},
      {{"--view", "--scenario", "x.toml"}, "--scenario takes its expectations and times"},
      {{"--rtc", " 2026-12-20T12:00:00", kUart}, "not a date and time"},
      {{"--rtc", "2026-+1-20T12:00:00", kUart}, "not a date and time"},
      {{"--stop-after", "18446745", kUart}, "more than the simulated clock counts"},
      {{"--console", "serial", kUart}, "not stdio, pty or none"},
      {{"--pace", "0", kUart}, "--pace: '0' is not a factor above 0 and up to 1000"},
      {{"--pace", "-2", kUart}, "'-2' is not a factor"},
      {{"--pace", "1001", kUart}, "'1001' is not a factor"},
      {{"--pace", "fast", kUart}, "'fast' is not a factor"},
      {{"--pace", "4", "--fast", kUart}, "--pace paces to the wall clock: no --fast"},
      {{"--input", "\\q", kUart}, "unknown escape"},
      {{"--vcd", "x.vcd", kUart}, "--vcd needs --trace"},
      {{"--trace", "P0.40", "--vcd", "x.vcd", kUart}, "not a port-0 pin"},
      {{"--vcd", "x.vcd", "--trace", "P0.0", "--vcd-timescale", "5ns", kUart},
       "--vcd-timescale: '5ns' is not one of 1ps, 10ps, 100ps, 1ns, 10ns, 100ns, 1us"},
      {{"--vcd-timescale", "1ns", kUart}, "--vcd-timescale needs --vcd"},
      {{"--attach", "nosuchpart:x=1", kUart}, "nosuchpart"},
      {{"--attach", "compass:cal=P0.99,status=P0.19", kUart}, "P0.99"},
      {{"--gdb", "65536", kUart}, "not a TCP port"},
      {{kUart, kUart}, "more than one image"},
      {{"--profile", dir + "p.out", "--isp"}, "--profile and --coverage need an image"},
      {{"--coverage", dir + "c.info", image("uart.bin")}, "uart.bin: not an ELF file"},
      {{"--profile", dir + "x", "--coverage", dir + "x", kUart}, "name the same file"},
      {{"--coverage", "/proc/c.info", kUart}, "/proc/c.info: cannot write the coverage tracefile"},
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
    EXPECT_EQ(r.err.find("lpc2103-sim: ", 1), std::string::npos) << "one prefix: " << r.err;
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
    // One warning, then only what the chip makes of the image: the fault
    // reports of its vectors run as ARM code.
    const std::string first = r.err.substr(0, r.err.find('\n'));
    EXPECT_NE(first.find("warning: " + image(name) +
                         ": its first words look like a Cortex-M vector table (stack pointer "
                         "0x40002000, reset address 0x00000009)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("warning", first.size()), std::string::npos) << "one warning: " << r.err;
    EXPECT_NE(r.err.find("prefetch abort at 0x00008000"), std::string::npos) << r.err;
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
  // Its first fault report comes from the running loop: the signal
  // handlers are in place by then.
  EXPECT_NE(sim.err_line().find("prefetch abort at 0xFFFFFFFC"), std::string::npos);
  ::kill(sim.pid(), SIGTERM);
  EXPECT_EQ(sim.wait_exit(), 128 + SIGTERM) << "SIGTERM ends the run";
}

void expect_one_line(const Result& r, int code, const std::string& message) {
  EXPECT_EQ(r.code, code) << r.err;
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  EXPECT_EQ(r.err.rfind("lpc2103-sim: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("lpc2103-sim: ", 1), std::string::npos) << "one prefix: " << r.err;
  EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A flash file or board file the run could not use is refused before the
// first instruction, by name; nothing is read without bound, and a
// read-only flash file is left as it is.
TEST(Cli, UnusableFlashAndBoardFilesAreRefusedAtTheStart) {
  const std::string dir = scratch_dir();
  const std::string read_only = dir + "read_only.flash";
  std::ofstream(read_only, std::ios::binary) << std::string(32768, '\x5a');
  ASSERT_EQ(::chmod(read_only.c_str(), 0444), 0);
  const std::string small = dir + "small.flash";
  std::ofstream(small, std::ios::binary) << "short";
  const std::string to_dir = dir + "to_dir.flash";
  ::unlink(to_dir.c_str());
  ASSERT_EQ(::symlink(dir.c_str(), to_dir.c_str()), 0);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--flash", dir}, "is a directory, not a flash file"},
      {{"--flash", to_dir}, "is a directory, not a flash file"},
      {{"--flash", dir + "missing/x.flash"}, "there is no folder " + dir + "missing"},
      {{"--flash", "/proc/x.flash"}, "cannot create files in /proc"},
      {{"--flash", read_only}, "is read-only"},
      {{"--flash", small}, "not a flash image (5 bytes"},
      {{"--flash", "/dev/zero"}, "/dev/zero: not a regular file, so not a flash file"},
      {{"--flash", "/dev/full"}, "/dev/full: not a regular file, so not a flash file"},
      {{"--board", "/dev/zero"}, "/dev/zero: not a regular file, so not a board file"},
      {{"--board", dir}, "is a directory, not a board file"},
      {{"--board", sparse_file("huge.toml", "", 1ll << 30)}, "too large for a board file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--console", "none", "--stop-after", "0.01", kUart});
    expect_one_line(run(args), 2, c.message);
  }
  struct stat st {};
  ASSERT_EQ(::stat(read_only.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(file_text(read_only), std::string(32768, '\x5a'));
  ::unlink((dir + "huge.toml").c_str());
}

// Every write of a trace or sound file is checked: a full disk ends the run
// with the file's name and exit code 1, not a short file and exit code 0.
TEST(Cli, AFullDiskEndsTheRunNamingTheFile) {
  const std::vector<std::vector<std::string>> cases = {
      {"--vcd", "/dev/full", "--trace", "P0.0"},
      {"--wav", "/dev/full:net=P0.0"},
      {"--attach", "serial:rx=P0.0,tx=P0.9,baud=19531,out=/dev/full"},
      {"--profile", "/dev/full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    std::vector<std::string> args = c;
    args.insert(args.end(), {"--console", "none", "--stop-after", "0.05", kUart});
    expect_one_line(run(args), 1, "/dev/full: cannot write the");
  }
}

// Firmware with its stack in the system control block's reserved space:
// each push and pop is a guest error, four of each per loop.
//   ldr sp, =0xE01FC310 / loop: push {r0-r3} / pop {r0-r3} / b loop
std::string stack_in_peripheral_space_image() {
  const std::string bin = scratch_dir() + "peripheral_stack.bin";
  const unsigned char code[] = {0x08, 0xd0, 0x9f, 0xe5, 0x0f, 0x00, 0x2d, 0xe9, 0x0f, 0x00,
                                0xbd, 0xe8, 0xfc, 0xff, 0xff, 0xea, 0x10, 0xc3, 0x1f, 0xe0};
  std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char*>(code), sizeof code);
  return bin;
}

TEST(Cli, EachKindOfGuestErrorIsPrintedOnceAndItsRepeatsCounted) {
  const Result r =
      run({"--console", "none", "--stop-after", "0.01", stack_in_peripheral_space_image()});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err,
            "lpc2103-sim: [0.000001 s] guest error: system control: write to reserved offset "
            "0x300\n"
            "lpc2103-sim: [0.000002 s] guest error: system control: read of reserved offset 0x300\n"
            "lpc2103-sim: guest error repeated 9523 more times after [0.000001 s]: system "
            "control: write to reserved offset 0x300\n"
            "lpc2103-sim: guest error repeated 9523 more times after [0.000002 s]: system "
            "control: read of reserved offset 0x300\n");
}

// A part refused for fighting another part's output leaves only the refusal:
// not the report of the fight that wiring it started.
TEST(Cli, ARefusedPartLeavesOnlyItsRefusal) {
  const Result r =
      run({"--console", "none", "--stop-after", "0.01", "--attach", "wave:net=P0.5,hz=100",
           "--attach", "wave:net=P0.5,hz=10,idle=high", kUart});
  expect_one_line(r, 2, "P0.5 is driven push-pull by wave and wave");
}

// SIGTERM and SIGINT end the run with 128 + the signal, as shells expect,
// and the files it writes are finished on the way out.
TEST(Cli, SignalsEndWith128PlusTheSignalAndFinishedFiles) {
  // One run per signal, side by side: both are paced to the wall clock,
  // twenty times real time, so that they are well past 100 ms when the
  // signals come.
  const int signals[] = {SIGTERM, SIGINT};
  std::vector<std::unique_ptr<SimProcess>> sims;
  auto vcd_of = [](int sig) { return scratch_dir() + "signal" + std::to_string(sig) + ".vcd"; };
  auto wav_of = [](int sig) { return scratch_dir() + "signal" + std::to_string(sig) + ".wav"; };
  for (int sig : signals)
    sims.push_back(std::make_unique<SimProcess>(
        std::vector<std::string>{"--console", "none", "--pace", "20", "--vcd", vcd_of(sig),
                                 "--trace", "P0.0", "--wav", wav_of(sig) + ":net=P0.0", kUart}));
  ::usleep(120000);
  for (std::size_t i = 0; i < sims.size(); ++i) ::kill(sims[i]->pid(), signals[i]);
  for (std::size_t i = 0; i < sims.size(); ++i) {
    const int sig = signals[i];
    SCOPED_TRACE(sig);
    EXPECT_EQ(sims[i]->wait_exit(), 128 + sig);
    const std::string trace = file_text(vcd_of(sig));
    ASSERT_FALSE(trace.empty());
    const std::string last = trace.substr(trace.rfind('\n', trace.size() - 2) + 1);
    EXPECT_EQ(last[0], '#') << "the final time is written: " << last;
    EXPECT_GT(std::stoull(last.substr(1)), 100'000'000u) << "ns: " << last;
    const std::string sound = file_text(wav_of(sig));
    ASSERT_GT(sound.size(), 44u);
    std::uint32_t data = 0;
    std::memcpy(&data, sound.data() + 40, 4);
    EXPECT_EQ(data, sound.size() - 44) << "the header counts every sample written";
  }
}

}  // namespace
}  // namespace coretest
