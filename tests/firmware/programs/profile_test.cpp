// Profiles and coverage of a program whose paths are known (profiled.c),
// booted in the simulator: per-line counts are its trip counts, the cycles
// add up to the run's, inclusive costs add up over the call graph, a routine
// never called reads 0 and a branch taken one way shows so; and the files
// the command line writes are read by callgrind_annotate, lcov and genhtml.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/command.hpp"
#include "../../support/temp_path.hpp"
#include "board/machine.hpp"
#include "profile/callgrind_writer.hpp"
#include "profile/code_map.hpp"
#include "profile/execution_profile.hpp"
#include "profile/lcov_writer.hpp"

namespace {

using sim::kPicosPerMilli;
using sim::kPicosPerSecond;
using sim::profile::Costs;

// The line of profiled.c marked with `marker`.
unsigned line_of(const std::string& marker) {
  std::ifstream in(PROFILED_SOURCE);
  std::string line;
  for (unsigned n = 1; std::getline(in, line); ++n)
    if (line.find("/* " + marker + " */") != std::string::npos) return n;
  ADD_FAILURE() << "no line marked " << marker;
  return 0;
}

// What an lcov tracefile says of one source file.
struct Tracefile {
  std::map<unsigned, std::uint64_t> lines;                     // DA
  std::map<std::string, std::uint64_t> functions;              // FNDA
  std::map<unsigned, std::vector<std::string>> branch_counts;  // BRDA: taken, not taken, ...
};

Tracefile parse_lcov(const std::string& text, const std::string& source) {
  Tracefile t;
  std::istringstream in(text);
  std::string line;
  bool ours = false;
  while (std::getline(in, line)) {
    if (line.rfind("SF:", 0) == 0) ours = line.substr(3) == source;
    if (!ours) continue;
    unsigned n = 0;
    unsigned long long count = 0;
    char name[128];
    char taken[32];
    unsigned block = 0, way = 0;
    if (std::sscanf(line.c_str(), "DA:%u,%llu", &n, &count) == 2) t.lines[n] = count;
    if (std::sscanf(line.c_str(), "FNDA:%llu,%127s", &count, name) == 2) t.functions[name] = count;
    if (std::sscanf(line.c_str(), "BRDA:%u,%u,%u,%31s", &n, &block, &way, taken) == 4)
      t.branch_counts[n].push_back(taken);
  }
  return t;
}

class Profiled : public ::testing::Test {
 protected:
  sim::Machine m;
  sim::profile::CodeMap code = sim::profile::read_code_map(PROFILED_ELF);
  sim::profile::ExecutionProfile profile{code};
  std::uint64_t start_cycles = 0;

  void SetUp() override {
    m.load(PROFILED_ELF);
    m.reset();
    start_cycles = m.cycles();
    m.set_execution_observer(&profile);
  }
  void TearDown() override { m.set_execution_observer(nullptr); }

  void run_through_loops() {
    ASSERT_TRUE(m.run_until_output("total 210\n", kPicosPerSecond)) << m.console_text();
  }

  // By its source name (the compiler may have named a specialised copy
  // "inner.constprop.0").
  const sim::profile::Function& function(const std::string& name) const {
    for (const auto& f : code.functions())
      if (f.name == name || f.name.rfind(name + ".", 0) == 0) return f;
    throw std::runtime_error("no function " + name);
  }
  static Costs self_of(const sim::profile::ProfileResult& r, const sim::profile::Function& f) {
    Costs c;
    for (const auto& a : r.addresses)
      if (a.addr >= f.start && a.addr < f.end) c += a.self;
    return c;
  }
  // Calls and inclusive costs of the calls from `caller` to `callee`.
  std::pair<std::uint64_t, Costs> calls(const sim::profile::ProfileResult& r,
                                        const std::string& caller, const std::string& callee) {
    const auto& from = function(caller);
    std::uint64_t n = 0;
    Costs c;
    for (const auto& a : r.arcs) {
      if (a.site < from.start || a.site >= from.end || a.callee < 0) continue;
      if (&code.functions()[static_cast<std::size_t>(a.callee)] != &function(callee)) continue;
      n += a.calls;
      c += a.inclusive;
    }
    return {n, c};
  }
  Tracefile coverage() {
    std::ostringstream out;
    sim::profile::write_lcov(out, profile.result(), code);
    return parse_lcov(out.str(), std::filesystem::canonical(PROFILED_SOURCE).string());
  }
};

TEST_F(Profiled, LineCountsAreTheTripCountsAndWhatNeverRanReadsZero) {
  run_through_loops();
  const Tracefile t = coverage();
  ASSERT_FALSE(t.lines.empty()) << "no lines of profiled.c in the tracefile";
  EXPECT_EQ(t.lines.at(line_of("step-body")), 35u);
  EXPECT_EQ(t.lines.at(line_of("inner-body")), 35u);
  EXPECT_EQ(t.lines.at(line_of("main-body")), 7u);
  EXPECT_EQ(t.lines.at(line_of("never-1")), 0u);
  EXPECT_EQ(t.lines.at(line_of("never-2")), 0u);
  EXPECT_EQ(t.functions.at(function("step").name), 35u);
  EXPECT_EQ(t.functions.at(function("inner").name), 7u);
  EXPECT_EQ(t.functions.at(function("main").name), 1u);
  EXPECT_EQ(t.functions.at(function("never_called").name), 0u);
}

TEST_F(Profiled, ABranchTakenOneWayShowsSo) {
  run_through_loops();
  const Tracefile t = coverage();
  const auto it = t.branch_counts.find(line_of("one-way"));
  ASSERT_NE(it, t.branch_counts.end()) << "no branch on the line of the if";
  const std::vector<std::string>& ways = it->second;
  ASSERT_EQ(ways.size(), 2u) << "one conditional branch, taken and not taken";
  EXPECT_TRUE((ways[0] == "1" && ways[1] == "0") || (ways[0] == "0" && ways[1] == "1"))
      << ways[0] << " " << ways[1];
}

TEST_F(Profiled, CyclesAddUpToTheRunsAndInclusiveCostsOverTheCallGraph) {
  run_through_loops();
  m.run_for(200 * kPicosPerMilli);  // main waits for a key meanwhile
  const sim::profile::ProfileResult r = profile.result();
  EXPECT_EQ(r.total.cycles, m.cycles() - start_cycles);
  Costs self_total;
  for (const auto& a : r.addresses) self_total += a.self;
  EXPECT_EQ(self_total, r.total);

  const auto [step_calls, step_inclusive] = calls(r, "inner", "step");
  const auto [inner_calls, inner_inclusive] = calls(r, "main", "inner");
  EXPECT_EQ(step_calls, 35u);
  EXPECT_EQ(inner_calls, 7u);
  EXPECT_EQ(step_inclusive, self_of(r, function("step")));
  EXPECT_EQ(inner_inclusive, self_of(r, function("inner")) + step_inclusive);
  for (const auto& a : r.addresses) {
    if (a.addr < function("step").start || a.addr >= function("step").end) continue;
    EXPECT_EQ(a.runs, 35u) << "step is straight-line code: " << a.addr << " ran on every call";
  }

  // The key wait (main polling uart0Getch) was fast-forwarded: its cycles
  // are waiting, in those two.
  EXPECT_GT(r.total.wait, r.total.cycles / 2);
  const Costs polling = self_of(r, function("main")) + self_of(r, function("uart0Getch"));
  EXPECT_GT(polling.wait, r.total.wait / 2);
  EXPECT_LE(polling.wait, polling.cycles);
}

// A key typed: UART0's receive interrupt runs. Its body is a root of its
// own, under the IRQ vector, and the two roots, reset and IRQ, share the
// run's costs between them.
TEST_F(Profiled, AnInterruptBodyIsARootOfItsOwn) {
  run_through_loops();
  m.console_input("x");
  m.run_for(50 * kPicosPerMilli);
  const sim::profile::ProfileResult r = profile.result();
  const auto& isr = function("uart0ISR");
  std::uint64_t entries = 0;
  Costs isr_inclusive, roots;
  for (const auto& f : code.functions())
    if (f.name.find(" vector)") != std::string::npos) roots += self_of(r, f);
  for (const auto& a : r.arcs) {
    const int caller = code.function_at(a.site);
    ASSERT_GE(caller, 0);
    const std::string& from = code.functions()[static_cast<std::size_t>(caller)].name;
    if (from.find(" vector)") != std::string::npos) roots += a.inclusive;
    if (a.callee < 0 || &code.functions()[static_cast<std::size_t>(a.callee)] != &isr) continue;
    EXPECT_EQ(from, "(IRQ vector)");
    entries += a.calls;
    isr_inclusive += a.inclusive;
  }
  EXPECT_GE(entries, 1u);
  EXPECT_EQ(isr_inclusive, calls(r, "(IRQ vector)", "uart0ISR").second);
  EXPECT_EQ(roots, r.total) << "every cost under the reset or the IRQ vector, once";
}

// Exact per instruction: the core charges each instruction its own cycles,
// a multiply's early end included.
TEST_F(Profiled, AMultiplyByASmallNumberCostsItsEarlyEnd) {
  run_through_loops();
  const sim::profile::ProfileResult r = profile.result();
  const auto& step = function("step");
  ASSERT_TRUE(step.thumb);
  bool found = false;
  for (const auto& a : r.addresses) {
    if (a.addr < step.start || a.addr >= step.end || (m.read16(a.addr) & 0xFFC0) != 0x4340)
      continue;
    found = true;  // MULS: 1 S cycle and 1 I cycle of the multiplier for operands below 256
    EXPECT_EQ(a.self.cycles, 2 * a.runs);
  }
  EXPECT_TRUE(found) << "no MULS in step";
}

// A scenario run counts as a plain one: blink's main loop ran, its lines
// counted in the tracefile the run wrote.
TEST(ProfileFiles, AScenarioRunWritesItsCoverage) {
  const std::string info = testsupport::temp_path("blink.info").string();
  const auto r = testsupport::run(std::string(SIM_EXECUTABLE) + " --console none --scenario " +
                                  BLINK_SCENARIO + " --coverage " + info + " " + BLINK_ELF);
  ASSERT_EQ(r.status, 0) << r.out;
  std::ifstream in(info);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Tracefile t = parse_lcov(text, std::filesystem::canonical(BLINK_SOURCE).string());
  std::uint64_t most = 0;
  for (const auto& [line, count] : t.lines) most = std::max(most, count);
  EXPECT_GE(most, 10u) << "blink's loop ran a dozen half-periods: " << text.substr(0, 1000);
  std::filesystem::remove(info);
}

// The command line's files, read by the tools they are meant for.
bool have(const char* tool) {
  return testsupport::run(std::string("command -v ") + tool + " >/dev/null").status == 0;
}

TEST(ProfileFiles, CallgrindAnnotateLcovAndGenhtmlReadThem) {
  const std::string dir = testsupport::temp_path("profile_files").string();
  std::filesystem::create_directories(dir);
  const std::string run = std::string(SIM_EXECUTABLE) + " --console none --stop-after 0.2 ";
  for (const char* n : {"1", "2"}) {
    const auto r = testsupport::run(run + "--profile " + dir + "/run" + n + ".callgrind " +
                                    "--coverage " + dir + "/run" + n + ".info " + PROFILED_ELF);
    ASSERT_EQ(r.status, 0) << r.out;
  }
  if (!have("callgrind_annotate") || !have("lcov") || !have("genhtml"))
    GTEST_SKIP() << "callgrind_annotate, lcov or genhtml missing (scripts/deps.sh installs them)";
  const auto annotated = testsupport::run("cd " + dir + " && callgrind_annotate --inclusive=yes " +
                                          dir + "/run1.callgrind");
  ASSERT_EQ(annotated.status, 0) << annotated.out;
  EXPECT_NE(annotated.out.find("PROGRAM TOTALS"), std::string::npos) << annotated.out;
  EXPECT_NE(annotated.out.find(":inner"), std::string::npos) << annotated.out;
  EXPECT_EQ(annotated.out.find("WARNING"), std::string::npos) << annotated.out;

  const auto merged =
      testsupport::run("lcov --quiet --rc lcov_branch_coverage=1 -a " + dir + "/run1.info -a " +
                       dir + "/run2.info -o " + dir + "/merged.info");
  ASSERT_EQ(merged.status, 0) << merged.out;
  std::ifstream in(dir + "/merged.info");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Tracefile t = parse_lcov(text, std::filesystem::canonical(PROFILED_SOURCE).string());
  ASSERT_FALSE(t.lines.empty()) << text.substr(0, 2000);
  EXPECT_EQ(t.lines.at(line_of("step-body")), 70u) << "two runs, 35 each";

  const auto html = testsupport::run("genhtml --quiet --branch-coverage -o " + dir + "/html " +
                                     dir + "/merged.info");
  ASSERT_EQ(html.status, 0) << html.out;
  EXPECT_TRUE(std::filesystem::exists(dir + "/html/index.html"));
  std::filesystem::remove_all(dir);
}

}  // namespace
