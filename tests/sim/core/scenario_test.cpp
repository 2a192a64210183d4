// Scenario files and the console expectations of the command line, run by
// the real executable on the echoing console image (images/uart.S: "hello\n",
// then every byte echoed) with parts attached beside it: each step kind
// passing at its simulated time, failing with one line that says what was
// expected and what was seen, bad files refused with exit code 2, the JUnit
// report, and a run that ends once its stdout reader has gone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core_fixture.hpp"
#include "sim_process.hpp"

namespace coretest {
namespace {

const std::string kUart = image("uart.elf");

const std::vector<std::string> kParts = {
    "--attach", "button:net=P0.5,name=b1",
    "--attach", "pullup:P0.5",
    "--attach", "wave:net=P0.6,period=1ms,width=250us,name=gen",
    "--attach", "pot:net=P0.22,volts=1.25,name=pot1"};

std::string write_scenario(const std::string& name, const std::string& text) {
  const std::string path = scratch_dir() + name + ".toml";
  std::ofstream(path) << text;
  return path;
}

Result run_scenario(const std::string& path, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"--console", "none", "--scenario", path};
  args.insert(args.end(), kParts.begin(), kParts.end());
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(kUart);
  return run(args);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

long lines(const std::string& text) {
  return std::count(text.begin(), text.end(), '\n');
}

TEST(Scenario, EveryKindOfStepPassesAtItsTime) {
  const std::string path = write_scenario("all_pass", R"([[step]]
expect = "hello\n"
within = "10ms"
[[step]]
type = "ab"
[[step]]
expect = "ab"
within = "20ms"
[[step]]
expect_no = "c"
for = "5ms"
[[step]]
until = "0.05"
[[step]]
wait = "2.5ms"
[[step]]
press = "b1"
[[step]]
expect_level = "low"
net = "P0.5"
[[step]]
release = "b1"
[[step]]
expect_level = "high"
net = "P0.5"
within = "1ms"
[[step]]
expect_pulse = "high"
net = "P0.6"
width = "250us"
tolerance = "1ns"
hz = 1000
hz_tolerance = 0.001
count = 3
[[step]]
set = "gen"
hz = 500
[[step]]
expect_pulse = "high"
net = "P0.6"
width = "500us"
tolerance = "1ns"
hz = 500
hz_tolerance = 0.001
count = 2
[[step]]
expect_edges = 20
net = "P0.6"
for = "20ms"
[[step]]
check = "pot1"
volts = 1.25
[[step]]
set = "pot1"
volts = "2.5"
[[step]]
check = "pot1"
volts = 2.5
[[step]]
check = "gen"
pulses = 80
within = "30ms"
[[step]]
type = "!"
[[step]]
expect_fault = "data abort"
within = "10ms"
)");
  const Result r = run_scenario(path);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(lines(r.err), 21) << "a line per step and the summary:\n" << r.err;
  EXPECT_NE(r.err.find("pass 0.050000 s  " + path + ":13: until 0.050000 s\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("pass 0.052500 s  " + path + ":15: wait 2.500 ms\n"), std::string::npos);
  // 58 pulses at 1 kHz (0 to 57 ms: hz was set once the 56 ms pulse had
  // ended and the next was due), then 500 Hz: the 80th begins at 101 ms,
  // seen by the look each millisecond from 81.5 ms.
  EXPECT_NE(r.err.find("pass 0.101500 s  " + path + ":60: check gen pulses=80\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("all 20 steps passed"), std::string::npos);
}

// A file the scenario's run writes is part of what it checks: one that
// cannot be written fails the run, whatever the steps said.
TEST(Scenario, AFullDiskFailsTheRunNamingTheFile) {
  const std::string path = write_scenario("full_disk", "[[step]]\nwait = \"50ms\"\n");
  const Result r = run_scenario(path, {"--vcd", "/dev/full", "--trace", "P0.0"});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("lpc2103-sim: /dev/full: cannot write the VCD file"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("all 1 steps passed"), std::string::npos) << r.err;
}

TEST(Scenario, AFailingStepEndsTheRunWithWhatItExpectedAndSaw) {
  struct Case {
    const char* name;
    const char* steps;
    const char* line;  // the FAIL line from its place in the file on
  };
  const Case cases[] = {
      {"missing_text", "[[step]]\nexpect = \"goodbye\"\nwithin = \"20ms\"\n",
       ":2: expect \"goodbye\": not within 20.000 ms; the console's last line: \"hello\"\n"},
      {"default_limit", "within = \"5ms\"\n[[step]]\nexpect = \"goodbye\"\n",
       ":3: expect \"goodbye\": not within 5.000 ms; the console's last line: \"hello\"\n"},
      {"check_within", "[[step]]\ncheck = \"gen\"\npulses = 3\nwithin = \"1500us\"\n",
       ":2: check gen pulses=3: not within 1.500 ms; pulses is 2 (expected 3)\n"},
      {"check_at_limit", "[[step]]\ncheck = \"gen\"\npulses = 2\nwithin = \"1ms\"\n",
       nullptr},  // the pulse at 1 ms, seen at the limit
      {"text_appears", "[[step]]\nexpect_no = \"ell\"\nfor = \"10ms\"\n",
       ":2: expect_no \"ell\" for 10.000 ms: it appeared at 0.00"},
      {"wrong_width",
       "[[step]]\nexpect_pulse = \"high\"\nnet = \"P0.6\"\nwidth = \"300us\"\n"
       "within = \"4.5ms\"\n",
       ":2: expect_pulse P0.6 high 300.000 us +-3.000 us: not within 4.500 ms; saw 4 high "
       "pulses, 0 matching; the last 250.000 us at 0.004000 s, 1000 Hz\n"},
      {"too_many_edges", "[[step]]\nexpect_edges = 3\nnet = \"P0.6\"\nfor = \"10ms\"\n",
       ":2: expect_edges P0.6 3 for 10.000 ms: 4 edges on P0.6 already\n"},
      {"wrong_level", "[[step]]\nexpect_level = \"low\"\nnet = \"P0.5\"\n",
       ":2: expect_level P0.5 low: P0.5 is high\n"},
      {"wrong_value", "[[step]]\ncheck = \"pot1\"\nvolts = 2\ntolerance = 0.5\n",
       ":2: check pot1 volts=2 +-0.5: volts is 1.25 (expected 2 +-0.5)\n"},
      {"unexpected_fault",
       "[[step]]\nexpect = \"hello\"\n[[step]]\ntype = \"~\"\n[[step]]\nwait = "
       "\"20ms\"\n",
       ":6: wait 20.000 ms: a fault at 0.0"},
      {"other_fault", "[[step]]\ntype = \"!\"\n[[step]]\nexpect_fault = \"undefined\"\n",
       ":4: expect_fault undefined: a fault at 0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write_scenario(c.name, c.steps);
    const Result r = run_scenario(path);
    if (!c.line) {
      EXPECT_EQ(r.code, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.code, 1);
    const std::size_t fail = r.err.find("FAIL ");
    ASSERT_NE(fail, std::string::npos) << r.err;
    EXPECT_NE(r.err.find(path + c.line, fail), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n', fail) + 1, r.err.size()) << "the FAIL line is the last";
  }
  // A stop at the first excess edge, not at the span's end: 1 kHz from 0,
  // its 4th edge (fall, rise, fall, rise) at 2 ms.
  const Result r = run_scenario(write_scenario("early",
                                               "[[step]]\nexpect_edges = 3\nnet = "
                                               "\"P0.6\"\nfor = \"10ms\"\n"));
  EXPECT_EQ(r.err.rfind("FAIL 0.002000 s", 0), 0u) << r.err;
}

TEST(Scenario, BadFilesAreOneLineAndExitCodeTwo) {
  struct Case {
    const char* name;
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"no_action", "[[step]]\nexpct = \"x\"\n", ":2: step: no action given"},
      {"two_actions", "[[step]]\nexpect = \"x\"\ntype = \"y\"\n", "one action per step"},
      {"no_part", "[[step]]\npress = \"nobody\"\n", ":2: no part is called 'nobody'"},
      {"no_key", "[[step]]\nset = \"pot1\"\nvolt = 1\n",
       ":2: pot 'pot1' has no key 'volt' (keys: volts)"},
      {"bad_value", "[[step]]\nset = \"pot1\"\nvolts = true\n",
       ":2: pot 'pot1': volts must be a number, not true"},
      {"no_number", "[[step]]\ncheck = \"pot1\"\nvolts = \"high\"\n",
       ":2: volts: 'high' is not a number"},
      {"bad_time", "[[step]]\nwait = \"5 parsecs\"\n", ":2: wait: '5 parsecs' is not a time"},
      {"bad_fault", "[[step]]\nexpect_fault = \"bus error\"\n", "'bus error' is not a fault"},
      {"no_net", "[[step]]\nexpect_pulse = \"high\"\nwidth = \"1ms\"\n",
       ":2: expect_pulse: needs net"},
      {"bad_net", "[[step]]\nexpect_level = \"high\"\nnet = \"P0.99\"\n", ":2: "},
      {"unknown_setting", "[[step]]\nexpect = \"x\"\nfor = \"1s\"\n",
       ":3: expect: unknown key 'for' (it takes within)"},
      {"top_key", "boards = \"x.toml\"\n[[step]]\nwait = 1\n", ":1: boards: unknown key"},
      {"syntax", "[[step]\nwait = 1\n", ":1: the table header '[[step]' is not closed"},
      {"bad_value_syntax", "[[step]]\nwait = 1 1\n", ":2: syntax error"},
      {"no_steps", "within = \"1s\"\n", "no [[step]] given"},
      {"deep", "x = [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]\n",
       ":1: nested deeper than 32 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write_scenario(std::string("bad_") + c.name, c.text);
    const Result r = run_scenario(path);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_EQ(r.err.rfind("lpc2103-sim: " + path, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // An image the scenario cannot load: the tool's name once, then the file.
  const std::string missing = scratch_dir() + "missing.elf";
  const Result r = run(
      {"--console", "none", "--scenario", write_scenario("any", "[[step]]\nwait = 1\n"), missing});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(lines(r.err), 1) << r.err;
  EXPECT_EQ(r.err.rfind("lpc2103-sim: " + missing + ": cannot open image", 0), 0u) << r.err;
}

TEST(Scenario, JunitReportHasACasePerStepAndEscapesItsText) {
  const std::string path = write_scenario("junit",
                                          "[[step]]\nexpect = \"hello\"\n"
                                          "[[step]]\nexpect = \"<&\\\"'\\u0007>\"\n"
                                          "within = \"1ms\"\n"
                                          "[[step]]\nwait = 1\n");
  const std::string xml_path = scratch_dir() + "junit.xml";
  const Result r = run_scenario(path, {"--junit", xml_path});
  EXPECT_EQ(r.code, 1);
  const std::string xml = slurp(xml_path);
  EXPECT_NE(xml.find("tests=\"3\" failures=\"1\" errors=\"0\" skipped=\"1\""), std::string::npos)
      << xml;
  EXPECT_NE(xml.find("name=\"" + path + ":2 expect &quot;hello&quot;\""), std::string::npos);
  EXPECT_NE(xml.find("expect &quot;&lt;&amp;\\&quot;&apos;\\x07&gt;&quot;"), std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<failure message=\"not within 1.000 ms; the console&apos;s last line: "
                     "&quot;hello&quot;\">"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<skipped "), std::string::npos);
  EXPECT_EQ(xml.find('\a'), std::string::npos);
  EXPECT_EQ(std::count(xml.begin(), xml.end(), '<'), std::count(xml.begin(), xml.end(), '>'));
}

// A scenario run records the nets traced, under the names given, in the
// timescale asked for, as a plain run does.
TEST(Scenario, RecordsTheTracedNetsInTheTimescaleAsked) {
  const std::string vcd = scratch_dir() + "scenario_trace.vcd";
  const std::string path = write_scenario("traced", R"([[step]]
wait = "3ms"
)");
  const Result r = run_scenario(path, {"--vcd", vcd, "--trace", "P0.6", "--vcd-timescale", "1us"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string text = slurp(vcd);
  EXPECT_NE(text.find("$timescale 1us $end"), std::string::npos) << text.substr(0, 200);
  EXPECT_NE(text.find(" P0_6 $end"), std::string::npos) << text.substr(0, 200);
  EXPECT_NE(text.find("#1000\n"), std::string::npos)
      << "an edge of the wave at 1 ms, in microseconds";
}

TEST(ConsoleExpectations, TheLastMetEndsTheRunAndAMissingOneFailsIt) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  };
  const Case cases[] = {
      {{"--expect", "hello\\n", "--expect", "ab", "--input", "abq"}, 0, "hello\nab", ""},
      {{"--expect", "zzz", "--timeout", "0.05"},
       1,
       "hello\n",
       "lpc2103-sim: --expect \"zzz\" not seen by 0.050001 s\n"},  // the instruction running then
      {{"--expect", "hello", "--expect", "zzz", "--stop-after", "0.02"},
       1,
       "hello\n",
       "lpc2103-sim: --expect \"zzz\" not seen by 0.020000 s (1 of 2 expected texts seen)\n"},
      {{"--fail-on", "by", "--expect", "never", "--input", "q"},
       1,
       "hello\nby",
       "lpc2103-sim: --fail-on \"by\" appeared at 0.011"},
      {{"--fail-on", "zzz", "--timeout", "0.03"}, 0, "hello\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args = c.args;
    args.push_back(kUart);
    const Result r = run(args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(lines(r.err), c.err.empty() ? 0 : 1);
  }
  for (const auto& bad : std::vector<std::vector<std::string>>{
           {"--expect", ""}, {"--fail-on", "\\q"}, {"--timeout", "soon"}}) {
    SCOPED_TRACE(bad[0]);
    const Result r = run({bad[0], bad[1], kUart});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.rfind("lpc2103-sim: " + bad[0] + ":", 0), 0u) << r.err;
  }
}

// The console image idles for ever once it has said hello: with its stdout
// reader gone and nothing else to wait for, the run ends.
TEST(ConsoleExpectations, ARunWhoseReaderHasGoneEnds) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  ::close(out[0]);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[1]);
    exec_sim({kUart});
  }
  ::close(out[1]);
  int status = 0;
  pid_t done = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  EXPECT_EQ(done, pid) << "still running 10 s after its reader went";
  EXPECT_EQ(exit_code(status), done == pid ? 0 : -SIGKILL);
}

}  // namespace
}  // namespace coretest
