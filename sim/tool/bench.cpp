// lpc2103-bench: how fast the simulator runs, against Unicorn without hooks.
//
// Figures, all on the wall clock of this host:
//   - workloads shaped like firmware, each run kRepeats times in short runs,
//     every run of the simulator followed by a run of a bare Unicorn
//     instance on the very same code and memory (so both see much the same
//     host load): medians and spread ((max - min) / median) of simulated
//     instructions per second, and the simulator's share of the bare engine
//     as the median of the pairwise ratios (each simulator run over the bare
//     run right after it), which a host that speeds up and slows down by a
//     quarter between runs moves far less than a ratio of medians. Targets:
//     kTarget of the bare engine for the firmware-shaped workloads,
//     kLoopTarget for the one-block loop (where the per-block hook weighs
//     most).
//     The workloads: formatting with library division, copying and a CRC
//     with calls, as ARM and as Thumb code at -O2, and store-heavy record
//     shuffling (a sorted table of records, each arrival moving the records
//     above it field by field) as ARM code at -O2
//     (build/firmware/bench/bench_workload.elf); the real image's sprintf in a
//     loop; the real image's console loop (the monitor's line loop over keys
//     in the receive ring, answering on UART0), once through the UART model
//     and once with UART0 as RAM on both engines; the one-block ALU loop (12
//     instructions, no memory access);
//   - where qemu-system-arm is on the PATH, the bench workload's routines on
//     it too (whole processes, see qemu_rate), a row under each;
//   - a loop polling T0TC, the microsecond clock, with poll-loop skipping
//     off and on (instructions the firmware would have run, per second);
//   - the wall time of a 60 s simulated wait on T0TC and of the firmware's
//     WAIT(60000);
//   - the walkthrough waiting for a key: wall seconds for 1000 simulated
//     seconds (the --fast case), and the share of a host core that the same
//     wait's simulation takes in the slices of a quiet real-time run;
//   - what a profile costs (--profile, --coverage): the Thumb workload's
//     wall time with an execution profile gathered over the plain run's,
//     the median of five pairs (target at most 2x);
//   - the browser view's cost with a page open (view_bench.hpp): the speed
//     the LED bar example loses flat out, and the walkthrough's key wait in
//     real time as a share of a core;
//   - last, the start of lpc2103-sim (beside the bench) as whole processes:
//     --stop-after 0 on the image (set up and loaded, nothing run) against
//     --help and a process of the C library alone (true), medians of
//     kStartRuns runs of each in turn (target < 3 ms).
// Instruction counts come from a counting run of the bare engine (a code
// hook on every instruction) at two sizes, not timed: the simulator's
// figure counts the instructions the bare engine needs for the work, so
// polls the simulator runs (or skips) while the UART model sends a
// character count for nothing.
// Usage: lpc2103-bench [FIRMWARE_DIR [BOARDS_DIR]]
//   (default: ../firmware beside it, and the source tree's boards/ as the
//   build recorded it)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unicorn/unicorn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/loader.hpp"
#include "board/machine.hpp"
#include "io/vcd.hpp"
#include "profile/code_map.hpp"
#include "profile/execution_profile.hpp"
#include "tool/pacer.hpp"
#include "tool/view_bench.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kRepeats = 11;
constexpr double kTarget = 0.8;      // of the bare engine, for the firmware-shaped workloads
constexpr double kLoopTarget = 0.5;  // for the one-block loop
constexpr std::uint32_t kRamBase = 0x40000000, kRamSize = 0x2000, kFlashSize = 0x8000;
constexpr std::uint32_t kStack = kRamBase + 0x1F00;
constexpr std::uint32_t kBareReturn = 0x7FF0;
constexpr std::uint32_t kScratch = 0xFFFFFFFF;  // an argument: a RAM buffer of the image's  //
                                                // unused flash: the bare engine stops there

constexpr std::uint32_t kCodeBase = 0x1000;
constexpr std::uint32_t kCpuLoop = kCodeBase, kWaitUs = kCodeBase + 0x34;
constexpr unsigned kPollLoopInsns = 4;
// cpu_loop(n): eor/add/sub/bic/orr on r1-r7, subs r0; bne; bx lr.
// wait_us(us): start = T0TC; while (T0TC - start < us); return T0TC.
const std::vector<std::uint32_t> kCode = {
    0xE0211681, 0xE02118A1, 0xE0211281, 0xE0822001, 0xE0233002, 0xE0833183, 0xE2844001, 0xE0455004,
    0xE1C66005, 0xE1867001, 0xE2500001, 0x1AFFFFF3, 0xE12FFF1E, 0xE59F3018, 0xE5931000, 0xE5932000,
    0xE0422001, 0xE1520000, 0x3AFFFFFB, 0xE5930000, 0xE12FFF1E, 0xE0004008};

// format_loop(n, buffer, format, sprintf): for (; n; --n) sprintf(buffer,
// format, n, n); ARM code placed in free flash above the image.
constexpr std::uint32_t kFormatLoop = 0x7E00;
const std::vector<std::uint32_t> kFormatLoopCode = {
    0xE92D47F0,  // stmfd sp!, {r4-r10, lr}
    0xE1A09000,  // mov r9, r0
    0xE1A04001,  // mov r4, r1
    0xE1A05002,  // mov r5, r2
    0xE1A08003,  // mov r8, r3
    0xE1A00004,  // loop: mov r0, r4
    0xE1A01005,  // mov r1, r5
    0xE1A02009,  // mov r2, r9
    0xE1A03009,  // mov r3, r9
    0xE1A0E00F,  // mov lr, pc
    0xE12FFF18,  // bx r8
    0xE2599001,  // subs r9, r9, #1
    0x1AFFFFF7,  // bne loop
    0xE8BD87F0,  // ldmfd sp!, {r4-r10, pc}
};
const char kFormat[] = "t=%d us, 0x%08x\n";

// console_loop(n, extract index, breakpoint): for (; n; --n) { *extract = 0;
// breakpoint(); } ARM code in free flash above the format loop.
constexpr std::uint32_t kConsoleLoop = 0x7E80;
const std::vector<std::uint32_t> kConsoleLoopCode = {
    0xE92D4070,  // stmfd sp!, {r4-r6, lr}
    0xE1A04000,  // mov r4, r0
    0xE1A05001,  // mov r5, r1
    0xE1A06002,  // mov r6, r2
    0xE3A00000,  // loop: mov r0, #0
    0xE5850000,  // str r0, [r5]
    0xE1A0E00F,  // mov lr, pc
    0xE12FFF16,  // bx r6
    0xE2544001,  // subs r4, r4, #1
    0x1AFFFFF9,  // bne loop
    0xE8BD8070,  // ldmfd sp!, {r4-r6, pc}
};
// What a person types at the monitor in one round: a line, a line with a
// tab and a corrected typo, a dump, the next dump, and leave.
const char kTyped[] = "status\rset\tgain 3\b4\r@100\r@\r^\r";

constexpr std::uint32_t kUart0 = 0xE000C000, kLsr = 0x14;  // THR/RBR at 0
constexpr std::uint8_t kLsrIdle = 0x61;                    // TEMT, THRE, RDR
constexpr std::uint32_t kRamUart = kRamBase + 0x1F80;      // above every stack

std::vector<std::uint8_t> bytes_of(const std::vector<std::uint32_t>& words) {
  std::vector<std::uint8_t> b(words.size() * 4);
  std::memcpy(b.data(), words.data(), b.size());
  return b;
}

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// 60 MHz from the PLL, MAM fully on with 3 cycles, PCLK 15 MHz, T0 in us:
// the firmware's clocks.
void clock_as_firmware(sim::Machine& m) {
  m.write32(0xE01FC084, 0x22);  // PLLCFG: M = 3, P = 2
  m.write32(0xE01FC080, 1);
  m.write32(0xE01FC08C, 0xAA);
  m.write32(0xE01FC08C, 0x55);
  m.run_until([&] { return (m.read32(0xE01FC088) & (1u << 10)) != 0; }, sim::kPicosPerMilli);
  m.write32(0xE01FC080, 3);
  m.write32(0xE01FC08C, 0xAA);
  m.write32(0xE01FC08C, 0x55);
  m.write32(0xE01FC004, 3);   // MAMTIM
  m.write32(0xE01FC000, 2);   // MAMCR: fully enabled
  m.write32(0xE01FC100, 0);   // APBDIV: PCLK = CCLK / 4
  m.write32(0xE000400C, 14);  // T0PR: 1 us per count
  m.write32(0xE0004004, 1);
}

// A board with the hand-written loops in flash.
void prepare(sim::Machine& m, bool skip) {
  std::vector<std::uint32_t> vectors(8, 0xEAFFFFFE);  // b .
  std::uint32_t sum = 0;
  for (auto v : vectors) sum += v;
  vectors[5] = 0u - (sum - vectors[5]);
  m.write_block(0, bytes_of(vectors));
  m.write_block(kCodeBase, bytes_of(kCode));
  m.reset();
  m.set_skip_poll_loops(skip);
  clock_as_firmware(m);
}

// A page the bare engine maps as plain RAM, with these bytes at its start.
struct BarePage {
  std::uint32_t base;
  std::vector<std::uint8_t> bytes;
};

// A bare Unicorn instance with a copy of the board's flash and RAM.
class BareEngine {
 public:
  BareEngine(sim::Machine& m, const std::vector<BarePage>& pages)
      : flash_(m.read_block(0, kFlashSize)), ram_(kRamSize) {
    const auto ram = m.read_block(kRamBase, kRamSize);
    std::copy(ram.begin(), ram.end(), ram_.begin());
    uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_);
    uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T);
    uc_mem_map_ptr(uc_, 0, flash_.size(), UC_PROT_READ | UC_PROT_EXEC, flash_.data());
    uc_mem_map_ptr(uc_, kRamBase, ram_.size(), UC_PROT_ALL, ram_.data());
    for (const BarePage& p : pages) {
      pages_.emplace_back(kPageSize);
      std::copy(p.bytes.begin(), p.bytes.end(), pages_.back().begin());
      uc_mem_map_ptr(uc_, p.base, kPageSize, UC_PROT_READ | UC_PROT_WRITE, pages_.back().data());
    }
  }
  ~BareEngine() { uc_close(uc_); }
  BareEngine(const BareEngine&) = delete;
  BareEngine& operator=(const BareEngine&) = delete;

  // Calls `entry` (bit 0: Thumb) with r0-r3 = args; false if it faulted.
  bool call(std::uint32_t entry, const std::vector<std::uint32_t>& args) {
    std::uint32_t cpsr = 0xD3;  // SVC, ARM, interrupts masked
    uc_reg_write(uc_, UC_ARM_REG_CPSR, &cpsr);
    for (unsigned r = 0; r < args.size() && r < 4; ++r)
      uc_reg_write(uc_, UC_ARM_REG_R0 + static_cast<int>(r), &args[r]);
    const std::uint32_t sp = kStack, lr = kBareReturn;
    uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
    uc_reg_write(uc_, UC_ARM_REG_LR, &lr);
    return uc_emu_start(uc_, entry, kBareReturn, 0, 0) == UC_ERR_OK;
  }

  // Instructions the call runs (a code hook on each: slow, not timed).
  std::uint64_t count(std::uint32_t entry, const std::vector<std::uint32_t>& args) {
    std::uint64_t n = 0;
    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_CODE,
                reinterpret_cast<void*>(+[](uc_engine*, std::uint64_t, std::uint32_t, void* user) {
                  ++*static_cast<std::uint64_t*>(user);
                }),
                &n, 1, 0);
    call(entry, args);
    uc_hook_del(uc_, h);
    uc_ctl_remove_cache(uc_, 0, kFlashSize);
    return n;
  }

  std::uint32_t read32(std::uint32_t a) {
    std::uint32_t v = 0;
    uc_mem_read(uc_, a, &v, sizeof v);
    return v;
  }
  // r0 after a call: what the routine returned.
  std::uint32_t result() {
    std::uint32_t v = 0;
    uc_reg_read(uc_, UC_ARM_REG_R0, &v);
    return v;
  }

 private:
  static constexpr std::size_t kPageSize = 0x1000;
  std::vector<std::uint8_t> flash_, ram_;
  std::vector<std::vector<std::uint8_t>> pages_;
  uc_engine* uc_ = nullptr;
};

struct Spread {
  double median, spread;  // spread: (max - min) / median
};

Spread spread_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const double med = v[v.size() / 2];
  return {med, (v.back() - v.front()) / med};
}

// One workload: a routine of the board's image called with `args`, where
// args[0] is the number of rounds. `pages` are what the bare engine maps
// beyond flash and RAM; `check`, if set, looks at both engines after the
// first (warming) call of `warm_rounds` rounds and says whether they did the
// work.
struct Workload {
  sim::Machine* m;
  std::uint32_t entry;
  std::vector<std::uint32_t> args;
  sim::Picos timeout = 1000 * sim::kPicosPerSecond;  // simulated, for all rounds
  std::vector<BarePage> pages = {};
  std::function<bool(sim::Machine&, BareEngine&, std::uint32_t warm_rounds)> check = {};
};

struct Comparison {
  Spread sim, bare, share;  // share: of the pairwise ratios sim / bare
  bool ok;
  double per_round;  // instructions per round, from the counting runs
};

Comparison compare(const Workload& w) {
  BareEngine bare(*w.m, w.pages);
  // Instructions per call, from two smaller counted runs (a + b * rounds).
  auto with_rounds = [&](std::uint32_t n) {
    auto a = w.args;
    a[0] = n;
    return a;
  };
  const std::uint32_t r1 = std::max(1u, w.args[0] / 20), r2 = 2 * r1;
  const double c1 = static_cast<double>(bare.count(w.entry, with_rounds(r1)));
  const double c2 = static_cast<double>(bare.count(w.entry, with_rounds(r2)));
  const double per_round = (c2 - c1) / (r2 - r1);
  const double insns = c1 + per_round * (w.args[0] - r1);
  bool ok = c1 > 0;
  // Warm both (translation), check them, then interleave.
  w.m->clear_console_output();
  ok = w.m->call(w.entry, with_rounds(r1), w.timeout).has_value() && ok;
  ok = bare.call(w.entry, with_rounds(r1)) && ok;
  if (ok && w.check) ok = w.check(*w.m, bare, r1);
  std::vector<double> sim_rates, bare_rates, shares;
  for (unsigned i = 0; i < kRepeats && ok; ++i) {
    w.m->clear_console_output();
    auto t0 = Clock::now();
    ok = w.m->call(w.entry, w.args, w.timeout).has_value();
    sim_rates.push_back(insns / seconds_since(t0));
    t0 = Clock::now();
    ok = bare.call(w.entry, w.args) && ok;
    bare_rates.push_back(insns / seconds_since(t0));
    shares.push_back(sim_rates.back() / bare_rates.back());
  }
  if (!ok) return {{0, 0}, {0, 0}, {0, 0}, false, per_round};
  return {spread_of(sim_rates), spread_of(bare_rates), spread_of(shares), true, per_round};
}

// --- the general emulator's reference rows -------------------------------------
// Where qemu-system-arm is installed, the workload image runs on it too,
// beside bench/qemu_call.elf (the firmware build's): that sets a stack,
// calls the entry with the rounds and a buffer that the command line puts
// into three words (-device loader), and leaves through semihosting with the
// low byte of the checksum as the exit status, which must match the bare
// engine's. Each run is a whole process, timed at two round counts so that
// the start-up cancels; the instructions per round are the bare engine's
// count.

// `name` in a directory of PATH.
std::optional<std::string> find_on_path(const char* name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  const std::string dirs = path;
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    const std::string file = dir + "/" + name;
    if (::access(file.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(file)) return file;
    start = end + 1;
  }
  return std::nullopt;
}

// Runs `argv` without input or output; its exit status, -1 if it did not
// exit.
int run_quietly(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t io;
  posix_spawn_file_actions_init(&io);
  posix_spawn_file_actions_addopen(&io, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&io, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, argv[0].c_str(), &io, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&io);
  int status = 0;
  if (failed || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class QemuRunner {
 public:
  static constexpr std::uint32_t kBuffer = 0x180000;  // in the machine's RAM

  QemuRunner(std::string qemu, std::string workload, std::string caller, std::uint32_t params)
      : qemu_(std::move(qemu)),
        workload_(std::move(workload)),
        caller_(std::move(caller)),
        params_(params) {}

  // Wall seconds of a whole run of `rounds` rounds; -1 unless it exited
  // (with `status`, if given).
  double seconds(std::uint32_t entry, std::uint32_t rounds,
                 std::optional<int> status = std::nullopt) const {
    auto word = [](std::uint32_t addr, std::uint32_t v) {
      return "loader,addr=" + std::to_string(addr) + ",data=" + std::to_string(v) + ",data-len=4";
    };
    std::vector<std::string> argv = {
        qemu_,      "-M",   "versatilepb", "-cpu",           "arm926",      "-nodefaults",
        "-display", "none", "-audiodev",   "none,id=silent", "-semihosting"};
    const std::string devices[] = {"loader,file=" + workload_,
                                   "loader,file=" + caller_ + ",cpu-num=0", word(params_, rounds),
                                   word(params_ + 4, kBuffer), word(params_ + 8, entry)};
    for (const std::string& device : devices) {
      argv.push_back("-device");
      argv.push_back(device);
    }
    const auto t0 = Clock::now();
    const int exit_status = run_quietly(argv);
    const double s = seconds_since(t0);
    if (exit_status < 0 || (status && exit_status != *status)) return -1;
    return s;
  }

 private:
  std::string qemu_, workload_, caller_;
  std::uint32_t params_;
};

struct QemuFigure {
  Spread rate;  // instructions per second
  bool ok;
};

// The rate of `entry` on qemu: runs of `small` rounds (whose exit status the
// bare engine's checksum gives) against runs of as many more as take at
// least 0.3 s longer, five pairs.
QemuFigure qemu_rate(const QemuRunner& q, std::uint32_t entry, double per_round,
                     std::uint32_t small, int small_status) {
  const double base = q.seconds(entry, small, small_status);
  if (base < 0) return {{0, 0}, false};
  std::uint32_t large = 4 * small;
  for (;;) {
    const double t = q.seconds(entry, large);
    if (t < 0) return {{0, 0}, false};
    if (t - base >= 0.3 || large >= (1u << 28)) break;
    large *= 2;
  }
  std::vector<double> rates;
  for (unsigned i = 0; i < 5; ++i) {
    const double a = q.seconds(entry, small, small_status);
    const double b = q.seconds(entry, large);
    if (a < 0 || b <= a) return {{0, 0}, false};
    rates.push_back(per_round * (large - small) / (b - a));
  }
  return {spread_of(rates), true};
}

struct PollFigure {
  double instructions_per_second;
  double wall_seconds;
  double simulated_seconds;
};

PollFigure poll_loop(bool skip, std::uint32_t microseconds) {
  sim::Machine m;
  prepare(m, skip);
  m.call(kWaitUs, {100});
  const auto blocks0 = m.stats().blocks, skipped0 = m.stats().skipped_iterations;
  const sim::Picos start = m.now();
  const auto t0 = Clock::now();
  m.call(kWaitUs, {microseconds}, 2 * microseconds * sim::kPicosPerMicro);
  const double wall = seconds_since(t0);
  const double iterations = static_cast<double>(m.stats().blocks - blocks0) +
                            static_cast<double>(m.stats().skipped_iterations - skipped0);
  return {iterations * kPollLoopInsns / wall, wall,
          static_cast<double>(m.now() - start) / sim::kPicosPerSecond};
}

// Wall seconds of the firmware's WAIT(60000) (simulated seconds in `simulated`).
double firmware_wait(const std::string& elf, double& simulated) {
  sim::Machine m;
  m.load(elf);
  if (!m.run_to("main", sim::kPicosPerSecond)) return -1;
  m.call("init_velmora", {});
  const sim::Picos start = m.now();
  const auto t0 = Clock::now();
  if (!m.call("WAIT", {60000}, 61 * sim::kPicosPerSecond)) return -1;
  simulated = static_cast<double>(m.now() - start) / sim::kPicosPerSecond;
  return seconds_since(t0);
}

// A statement that waits, called on the booted image with `attach` wired
// (board pin 6 is P0.4): its wall seconds per simulated second.
struct StatementWait {
  const char* what;
  const char* name;
  std::vector<std::uint32_t> args;
  const char* attach;
  double target;               // wall seconds per simulated second
  std::int32_t serin_timeout;  // SERINtimeout to set first (0: leave it)
  sim::Picos run;              // a wait without end: how long to run it (0: until it returns)
};

void print_statement_wait(const std::string& elf, const StatementWait& w) {
  sim::Machine m;
  m.load(elf);
  if (!m.run_to("main", sim::kPicosPerSecond) || !m.call("init_velmora", {})) return;
  if (*w.attach) m.attach(w.attach);
  std::vector<std::uint32_t> args = w.args;
  for (auto& a : args)
    if (a == kScratch) a = m.symbol_or_throw("uart0_rx_buffer");  // SERIN's list
  if (w.serin_timeout)
    m.write32(m.symbol_or_throw("SERINtimeout"), static_cast<std::uint32_t>(w.serin_timeout));
  const sim::Picos start = m.now();
  const auto t0 = Clock::now();
  if (!m.call(w.name, args, w.run ? start + w.run : 5000 * sim::kPicosPerSecond) && !w.run) {
    std::printf("  %-38s did not return\n", w.what);
    return;
  }
  const double wall = seconds_since(t0);
  const double simulated = static_cast<double>(m.now() - start) / sim::kPicosPerSecond;
  std::printf("  %-38s %10.3f s simulated in %7.4f s wall: %.4f s per second (target < %.2g)%s\n",
              w.what, simulated, wall, wall / simulated, w.target,
              wall / simulated < w.target ? "" : " (below target)");
}

// Wall seconds of `simulated` seconds of the walkthrough waiting for a key,
// run in slices of `slice` as the command line runs it (up to 100 ms while
// a real-time run is quiet, 50 ms with --fast).
// The walkthrough booted with its compass, up to its first prompt.
bool boot_walkthrough(sim::Machine& m, const std::string& elf) {
  m.load(elf);
  m.reset();
  m.attach("compass:cal=P0.13,status=P0.19");
  return m.run_until_output(".\n", 2 * sim::kPicosPerSecond);
}

double key_wait(const std::string& elf, unsigned simulated, sim::Picos slice) {
  sim::Machine m;
  if (!boot_walkthrough(m, elf)) return -1;
  const auto t0 = Clock::now();
  const sim::Picos end = m.now() + simulated * sim::kPicosPerSecond;
  while (m.now() < end) m.run_for(std::min(slice, end - m.now()));
  return seconds_since(t0);
}

// toggle_loop(n, mask, IOSET, IOCLR): for (; n; --n) { *IOSET = mask; *IOCLR = mask; }
constexpr std::uint32_t kToggleLoop = kCodeBase + 0x60;
const std::vector<std::uint32_t> kToggleCode = {
    0xE5821000,  // loop: str r1, [r2]
    0xE5831000,  // str r1, [r3]
    0xE2500001,  // subs r0, r0, #1
    0x1AFFFFFB,  // bne loop
    0xE12FFF1E,  // bx lr
};

// Wall seconds of a pin toggled by the loop above, with or without a VCD of
// the pin (written to a temporary file).
double toggle_seconds(bool with_vcd, std::uint32_t rounds) {
  sim::Machine m;
  prepare(m, true);
  m.write_block(kToggleLoop, bytes_of(kToggleCode));
  constexpr std::uint32_t kPin = 1u << 12, IODIR = 0xE0028008, IOSET = 0xE0028004,
                          IOCLR = 0xE002800C;
  m.write32(IODIR, kPin);
  std::unique_ptr<sim::VcdWriter> vcd;
  const auto path = std::filesystem::temp_directory_path() /
                    ("lpc2103-bench-" + std::to_string(::getpid()) + ".vcd");
  if (with_vcd)
    vcd = std::make_unique<sim::VcdWriter>(path.string(), m.nets(),
                                           std::vector<std::string>{"P0.12"}, m.scheduler());
  const auto t0 = Clock::now();
  m.call(kToggleLoop, {rounds, kPin, IOSET, IOCLR}, 100 * sim::kPicosPerSecond);
  if (vcd) vcd->finish();
  const double s = seconds_since(t0);
  vcd.reset();
  std::filesystem::remove(path);
  return s;
}

// Wall seconds of the Thumb workload with or without a profile of it.
double workload_seconds(const std::string& work, bool profiled) {
  sim::Machine m;
  m.load(work);
  m.reset();
  clock_as_firmware(m);
  m.set_reg(13, kStack);
  const sim::profile::CodeMap code = sim::profile::read_code_map(work);
  sim::profile::ExecutionProfile profile(code);
  if (profiled) m.set_execution_observer(&profile);
  const std::uint32_t entry = *m.symbol("workload_thumb") | 1u, buffer = kRamBase + 0x100;
  m.call(entry, {100, buffer}, 100 * sim::kPicosPerSecond);  // translated and warm
  const auto t0 = Clock::now();
  m.call(entry, {10'000, buffer}, 100 * sim::kPicosPerSecond);
  const double s = seconds_since(t0);
  m.set_execution_observer(nullptr);
  return s;
}

// --- the simulator's start -----------------------------------------------------

constexpr unsigned kStartRuns = 101;

struct StartFigure {
  double image, help, floor;  // median wall seconds
  bool ok;
};

// `sim --stop-after 0 elf`, `sim --help` and `true`, each a whole process,
// in turn so that all three see much the same host load.
StartFigure start_seconds(const std::string& sim, const std::string& elf) {
  const std::vector<std::string> commands[] = {
      {sim, "--stop-after", "0", elf}, {sim, "--help"}, {find_on_path("true").value_or("true")}};
  std::vector<double> seconds[std::size(commands)];
  for (unsigned run = 0; run <= kStartRuns; ++run) {  // the first warms the caches
    for (std::size_t c = 0; c < std::size(commands); ++c) {
      const auto t0 = Clock::now();
      if (run_quietly(commands[c]) != 0) return {0, 0, 0, false};
      if (run > 0) seconds[c].push_back(seconds_since(t0));
    }
  }
  return {spread_of(seconds[0]).median, spread_of(seconds[1]).median, spread_of(seconds[2]).median,
          true};
}

// The workload on qemu, where it is installed and the caller was built;
// else one line saying why not.
std::optional<QemuRunner> qemu_runner(const std::filesystem::path& fw, const std::string& work) {
  const auto qemu = find_on_path("qemu-system-arm");
  const std::string caller = (fw / "bench" / "qemu_call.elf").string();
  if (!qemu) {
    std::printf("  (no qemu-system-arm on PATH: no reference rows of a general emulator)\n");
    return std::nullopt;
  }
  if (!std::filesystem::exists(caller)) {
    std::printf("  (no %s: build the firmware for the qemu-system-arm rows)\n", caller.c_str());
    return std::nullopt;
  }
  const sim::Image image = sim::read_image(caller);
  return QemuRunner(*qemu, work, caller, image.symbols.at("qemu_call_params"));
}

void print_qemu(const QemuFigure& q, const Comparison& c) {
  if (!q.ok) {
    std::printf("  %-28s did not run\n", "  same, qemu-system-arm");
    return;
  }
  std::printf(
      "  %-28s qemu %7.1f M/s +-%4.1f%%   (versatilepb, arm926, whole processes): the simulator "
      "%.1f %%, bare %.1f %% of it\n",
      "  same, qemu-system-arm", q.rate.median / 1e6, 50 * q.rate.spread,
      100 * c.sim.median / q.rate.median, 100 * c.bare.median / q.rate.median);
}

void print(const char* name, const Comparison& c, double target = kTarget) {
  if (!c.ok) {
    std::printf("  %-28s did not run\n", name);
    return;
  }
  std::printf("  %-28s %7.1f M/s +-%4.1f%%   bare %7.1f M/s +-%4.1f%%   %5.1f %% +-%4.1f%% %s\n",
              name, c.sim.median / 1e6, 50 * c.sim.spread, c.bare.median / 1e6, 50 * c.bare.spread,
              100 * c.share.median, 50 * c.share.spread,
              c.share.median >= target ? "" : "(below target)");
}

// Points the literal words of uart0Putch (up to uart0Puts, next in flash)
// that hold UART0's THR and LSR addresses at kRamUart, and sets that LSR
// word idle. False unless exactly those two literals were found.
bool point_uart_at_ram(sim::Machine& m) {
  const std::uint32_t from = m.symbol_or_throw("uart0Putch") & ~1u;
  const std::uint32_t to = m.symbol_or_throw("uart0Puts") & ~1u;
  unsigned found = 0;
  for (std::uint32_t a = from; a + 4 <= to; a += 4) {
    const std::uint32_t v = m.read32(a);
    if (v == kUart0 || v == kUart0 + kLsr) {
      m.write32(a, v - kUart0 + kRamUart);
      ++found;
    }
  }
  m.write32(kRamUart, 0);
  m.write32(kRamUart + kLsr, kLsrIdle);
  return found == 2;
}

// The image's console loop: `breakpoint`, the monitor's line loop, takes
// the keys of kTyped from the receive ring (getline: echo, backspace, tab)
// and answers on the console (two memory dumps through printf) until "^".
// The bench leaves the keys in the ring, as the receive interrupt would
// have, and a driver puts the extract index back to 0 before each round.
//
// The transmitter: on the bare engine the UART0 page is RAM whose LSR reads
// "transmitter empty, data ready", so every poll passes at once; in the
// simulator the UART model sends each character at 19200 baud and the poll
// waits (fast-forwarded) for it. With `uart_in_ram`, uart0Putch's two
// register addresses are pointed at a RAM word pair set the same way on
// both engines: the same loop without the device, to tell the two costs
// apart.
Comparison console_loop(sim::Machine& m, std::uint32_t rounds, bool uart_in_ram) {
  const std::uint32_t extract = m.symbol_or_throw("uart0_rx_extract_idx");
  const std::uint32_t insert = m.symbol_or_throw("uart0_rx_insert_idx");
  const std::vector<std::uint8_t> keys(kTyped, kTyped + sizeof kTyped - 1);
  m.write_block(m.symbol_or_throw("uart0_rx_buffer"), keys);
  m.write32(insert, static_cast<std::uint32_t>(keys.size()));
  m.write_block(kConsoleLoop, bytes_of(kConsoleLoopCode));
  if (uart_in_ram && !point_uart_at_ram(m)) return {{0, 0}, {0, 0}, {0, 0}, false, 0};
  // What one round prints: the two plain lines, then the dumps of 0x100
  // and of the eight words after it.
  std::string answer = "status\nset gain 4\n";
  for (std::uint32_t a = 0x100; a < 0x140; a += 4) {
    char word[16];
    std::snprintf(word, sizeof word, "%08X ", m.read32(a));
    answer += word;
    if (a % 0x20 == 0x1C) answer += '\n';
  }
  // The call returns with up to two characters still in the transmitter
  // (one shifting out, one in the FIFO): the console has all but those.
  auto check = [=](sim::Machine& sm, BareEngine& bare, std::uint32_t warm) {
    if (bare.read32(extract) != keys.size()) return false;
    if (uart_in_ram) return sm.read8(kRamUart) == '\n' && bare.read32(kRamUart) == '\n';
    std::string all;
    for (std::uint32_t i = 0; i < warm; ++i) all += answer;
    const std::string seen = sm.console_text();
    return seen.size() + 2 >= all.size() && all.compare(0, seen.size(), seen) == 0;
  };
  // Each character waits about 0.52 ms for the transmitter.
  const sim::Picos per_round = static_cast<sim::Picos>(answer.size()) * sim::kPicosPerMilli;
  std::vector<std::uint8_t> uart(kLsr + 1);
  uart[kLsr] = kLsrIdle;
  return compare({&m,
                  kConsoleLoop,
                  {rounds, extract, m.symbol_or_throw("breakpoint")},
                  rounds * per_round,
                  {{kUart0, uart}},
                  check});
}

// The walkthrough image, stopped at main with the board brought up.
bool boot_image(sim::Machine& m, const std::string& elf) {
  m.load(elf);
  return m.run_to("main", sim::kPicosPerSecond) && m.call("init_velmora", {}).has_value();
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path fw = argc > 1
                                 ? std::filesystem::path(argv[1])
                                 : std::filesystem::path(argv[0]).parent_path() / ".." / "firmware";
  const std::string elf = (fw / "compass.elf").string();
  const std::string work = (fw / "bench" / "bench_workload.elf").string();
  std::printf(
      "lpc2103-bench: simulated instructions per second of wall time on this host\n"
      "(medians of %u runs, each followed by the bare engine on the same code; +- is half\n"
      "the range over the median; the last column is the simulator's share of the bare\n"
      "engine, the median of the ratios of each pair of runs; target %.0f %%, %.0f %% for\n"
      "the one-block loop)\n\n",
      kRepeats, 100 * kTarget, 100 * kLoopTarget);

  sim::Machine loop_board;
  prepare(loop_board, true);
  print("one-block ALU loop (ARM)", compare({&loop_board, kCpuLoop, {20'000'000}}), kLoopTarget);
  if (std::filesystem::exists(work)) {
    sim::Machine m;
    m.load(work);
    m.reset();
    clock_as_firmware(m);
    m.set_reg(13, kStack);
    const std::uint32_t buffer = kRamBase + 0x100;
    const std::optional<QemuRunner> qemu = qemu_runner(fw, work);
    struct Row {
      const char* name;
      std::uint32_t entry, rounds;
    } rows[] = {{"format/copy/CRC, ARM -O2", *m.symbol("workload_arm"), 30'000},
                {"format/copy/CRC, Thumb -O2", *m.symbol("workload_thumb") | 1u, 20'000},
                {"record shuffling, ARM -O2", *m.symbol("records_arm"), 100'000}};
    for (const Row& row : rows) {
      const Comparison c = compare({&m, row.entry, {row.rounds, buffer}});
      print(row.name, c);
      if (!qemu || !c.ok) continue;
      // The checksum of a short run on the bare engine: qemu's exit status.
      constexpr std::uint32_t kSmall = 20'000;
      BareEngine bare(m, {});
      const bool ran = bare.call(row.entry, {kSmall, buffer});
      const int status = static_cast<int>(bare.result() & 0xFF);
      print_qemu(ran ? qemu_rate(*qemu, row.entry, c.per_round, kSmall, status)
                     : QemuFigure{{0, 0}, false},
                 c);
    }
  } else {
    std::printf("  (no %s: build the firmware for the realistic workloads)\n", work.c_str());
  }
  if (std::filesystem::exists(elf)) {
    sim::Machine m, console, console_ram;
    if (boot_image(m, elf)) {
      std::vector<std::uint8_t> fmt(kFormat, kFormat + sizeof kFormat);
      m.write_block(kRamBase + 0x100, fmt);
      m.write_block(kFormatLoop, bytes_of(kFormatLoopCode));
      print("image's sprintf (Thumb -Os)",
            compare({&m, kFormatLoop, {10'000, kRamBase, kRamBase + 0x100, *m.symbol("sprintf")}}));
    }
    Comparison uart{}, ram{};
    if (boot_image(console, elf))
      print("image's console loop", uart = console_loop(console, 250, false));
    if (boot_image(console_ram, elf))
      print("  same, UART0 as RAM", ram = console_loop(console_ram, 300, true));
    // Each row's share of its own bare run, so that host speed-ups cancel.
    if (uart.ok && ram.ok)
      std::printf(
          "  console loop through the UART model: %.1f %% of the same with UART0 as RAM (target "
          "%.0f %%)\n",
          100 * uart.share.median / ram.share.median, 100 * kTarget);
  }

  std::printf("\n");
  const PollFigure off = poll_loop(false, 200'000), on = poll_loop(true, 200'000);
  std::printf("  T0TC poll loop, skipping off          %8.1f M instr/s\n",
              off.instructions_per_second / 1e6);
  std::printf("  T0TC poll loop, skipping on           %8.1f M instr/s (equivalent)\n",
              on.instructions_per_second / 1e6);
  const PollFigure minute = poll_loop(true, 60'000'000);
  std::printf("  %.6f s simulated wait on T0TC    %8.4f s wall (target < 2 s)\n",
              minute.simulated_seconds, minute.wall_seconds);
  if (std::filesystem::exists(elf)) {
    double simulated = 0;
    const double w = firmware_wait(elf, simulated);
    if (w >= 0)
      std::printf("  firmware WAIT(60000): %.6f s simulated in %.4f s wall\n", simulated, w);
    const StatementWait waits[] = {
        {"PULSIN(6, 1) time-out, nothing on it", "PULSIN", {6, 1}, "", 0.05, 0, 0},
        {"RCTIME(6, 1) time-out, held high", "RCTIME", {6, 1}, "", 0.05, 0, 0},
        {"SERIN(6, 9600) time-out (0.5 s)", "SERIN", {6, 9600, 1, 1, kScratch}, "", 0.05, 0, 0},
        {"SERIN(6, 9600), no time-out, 100 s",
         "SERIN",
         {6, 9600, 1, 1, kScratch},
         "",
         0.05,
         -1,
         100 * sim::kPicosPerSecond},
        {"COUNT(6, 1000) of a 1 kHz wave", "COUNT", {6, 1000}, "wave:net=P0.4,hz=1000", 0.05, 0, 0},
        {"WAIT(4300000), 1 ms steps", "WAIT", {4300000}, "", 0.1 / 4300, 0, 0},
    };
    for (const StatementWait& sw : waits) print_statement_wait(elf, sw);
    const double fast = key_wait(elf, 1000, 50 * sim::kPicosPerMilli);
    const double paced = key_wait(elf, 20, sim::cli::Pacer::kMaxLookahead);
    if (fast >= 0 && paced >= 0)
      std::printf(
          "  walkthrough key wait: 1000 s simulated in %.4f s wall in 50 ms slices (target < 2 "
          "s);\n    in the %u ms slices of an idle real-time run %.3f %% of a core, the "
          "simulation's share\n    (scripts/idle_cpu.sh measures the whole process: target < 0.2 "
          "%%)\n",
          fast, static_cast<unsigned>(sim::cli::Pacer::kMaxLookahead / sim::kPicosPerMilli),
          100 * paced / 20);
  }
  std::vector<double> plain, traced;
  for (unsigned i = 0; i < 5; ++i) {
    plain.push_back(toggle_seconds(false, 2'000'000));
    traced.push_back(toggle_seconds(true, 2'000'000));
  }
  const Spread untraced = spread_of(plain);
  std::printf(
      "  pin toggled by a tight loop: %.2f M edges/s +-%4.1f%%, %.2fx the wall time with a VCD "
      "of it (target < 1.5x)\n",
      2 * 2'000'000 / untraced.median / 1e6, 50 * untraced.spread,
      spread_of(traced).median / untraced.median);
  if (std::filesystem::exists(work)) {
    std::vector<double> ratios;
    for (unsigned i = 0; i < 5; ++i)
      ratios.push_back(workload_seconds(work, true) / workload_seconds(work, false));
    const Spread cost = spread_of(ratios);
    std::printf(
        "  profiling (--profile, --coverage) the Thumb workload: %.2fx the wall time +-%4.1f%% "
        "(target at most 2x)\n",
        cost.median, 50 * cost.spread);
  }
  const std::string boards = argc > 2 ? argv[2] : BOARDS_DIR;
  if (const auto view = sim::bench::measure_view_cost(fw.string(), boards + "/ledbar.toml"))
    std::printf(
        "  browser view, a page open: the LED bar flat out %.1f %% slower (target < 10 %%);\n"
        "    the walkthrough's key wait in real time %.2f %% of a core, %.2f %% without the view "
        "(target < 5 %%)\n",
        100 * view->flat_out_loss, 100 * view->idle_share, 100 * view->idle_share_bare);
  const std::string sim = (std::filesystem::path(argv[0]).parent_path() / "lpc2103-sim").string();
  if (std::filesystem::exists(elf) && std::filesystem::exists(sim)) {
    const StartFigure start = start_seconds(sim, elf);
    if (start.ok)
      std::printf(
          "  lpc2103-sim's start, whole processes: --stop-after 0 on the image %.2f ms (target < "
          "3 ms),\n    --help %.2f ms, true %.2f ms (medians of %u runs in turn)\n",
          1e3 * start.image, 1e3 * start.help, 1e3 * start.floor, kStartRuns);
    else
      std::printf("  lpc2103-sim's start: a run did not exit 0\n");
  }
  return 0;
}
