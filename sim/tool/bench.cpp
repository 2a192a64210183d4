// lpc2103-bench: how fast the simulator runs, against Unicorn without hooks.
//
// Figures, all on the wall clock of this host:
//   - a CPU-bound loop (12 ALU instructions per iteration, in flash, MAM
//     fully on, 60 MHz) on the simulator and on a bare Unicorn instance;
//   - a loop polling T0TC, the microsecond clock, with poll-loop skipping
//     off and on (instructions the firmware would have run, per second);
//   - the wall time of a 60 s simulated wait on T0TC (the --fast case), and
//     of the firmware's WAIT(60000) when build/firmware/compass.elf exists.
// Usage: lpc2103-bench [FIRMWARE.elf]
#include <unicorn/unicorn.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "board/machine.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kCodeBase = 0x1000;
constexpr std::uint32_t kCpuLoop = kCodeBase, kWaitUs = kCodeBase + 0x34;
constexpr unsigned kCpuLoopInsns = 12, kPollLoopInsns = 4;
// cpu_loop(n): eor/add/sub/bic/orr on r1-r7, subs r0; bne; bx lr.
// wait_us(us): start = T0TC; while (T0TC - start < us); return T0TC.
const std::vector<std::uint32_t> kCode = {
    0xE0211681, 0xE02118A1, 0xE0211281, 0xE0822001, 0xE0233002, 0xE0833183, 0xE2844001, 0xE0455004,
    0xE1C66005, 0xE1867001, 0xE2500001, 0x1AFFFFF3, 0xE12FFF1E, 0xE59F3018, 0xE5931000, 0xE5932000,
    0xE0422001, 0xE1520000, 0x3AFFFFFB, 0xE5930000, 0xE12FFF1E, 0xE0004008};

std::vector<std::uint8_t> bytes_of(const std::vector<std::uint32_t>& words) {
  std::vector<std::uint8_t> b(words.size() * 4);
  std::memcpy(b.data(), words.data(), b.size());
  return b;
}

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A board with the bench code in flash, clocked as the firmware clocks it:
// 60 MHz from the PLL, MAM fully on with 3 cycles, PCLK 15 MHz, T0 in us.
void prepare(sim::Machine& m, bool skip) {
  std::vector<std::uint32_t> vectors(8, 0xEAFFFFFE);  // b .
  std::uint32_t sum = 0;
  for (auto v : vectors) sum += v;
  vectors[5] = 0u - (sum - vectors[5]);
  m.write_block(0, bytes_of(vectors));
  m.write_block(kCodeBase, bytes_of(kCode));
  m.reset();
  m.set_skip_poll_loops(skip);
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

double simulator_cpu_loop(std::uint32_t iterations) {
  sim::Machine m;
  prepare(m, true);
  m.call(kCpuLoop, {1000});  // translate once
  const auto t0 = Clock::now();
  m.call(kCpuLoop, {iterations}, 1000 * sim::kPicosPerSecond);
  return static_cast<double>(iterations) * kCpuLoopInsns / seconds_since(t0);
}

double unicorn_cpu_loop(std::uint32_t iterations) {
  uc_engine* uc = nullptr;
  uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc);
  uc_ctl_set_cpu_model(uc, UC_CPU_ARM_TI925T);
  std::vector<std::uint8_t> flash(0x8000, 0xFF), ram(0x2000, 0);
  const auto code = bytes_of(kCode);
  std::memcpy(flash.data() + kCodeBase, code.data(), code.size());
  uc_mem_map_ptr(uc, 0, flash.size(), UC_PROT_READ | UC_PROT_EXEC, flash.data());
  uc_mem_map_ptr(uc, 0x40000000, ram.size(), UC_PROT_ALL, ram.data());
  const std::uint32_t ret = 0x7000;
  auto run = [&](std::uint32_t n) {
    uc_reg_write(uc, UC_ARM_REG_R0, &n);
    uc_reg_write(uc, UC_ARM_REG_LR, &ret);
    uc_emu_start(uc, kCpuLoop, ret, 0, 0);
  };
  run(1000);
  const auto t0 = Clock::now();
  run(iterations);
  const double rate = static_cast<double>(iterations) * kCpuLoopInsns / seconds_since(t0);
  uc_close(uc);
  return rate;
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

}  // namespace

int main(int argc, char** argv) {
  std::string elf = argc > 1 ? argv[1] : "";
  if (elf.empty()) {
    const auto guess =
        std::filesystem::path(argv[0]).parent_path() / ".." / "firmware" / "compass.elf";
    if (std::filesystem::exists(guess)) elf = guess.string();
  }
  std::printf("lpc2103-bench: simulated instructions per second of wall time on this host\n\n");
  const double sim_rate = simulator_cpu_loop(40'000'000);
  const double uc_rate = unicorn_cpu_loop(40'000'000);
  std::printf("  CPU-bound loop, simulator             %8.1f M instr/s\n", sim_rate / 1e6);
  std::printf("  CPU-bound loop, Unicorn without hooks %8.1f M instr/s\n", uc_rate / 1e6);
  std::printf("  simulator / hook-free                 %8.1f %%   (target >= 50 %%)\n",
              100.0 * sim_rate / uc_rate);
  const PollFigure off = poll_loop(false, 200'000), on = poll_loop(true, 200'000);
  std::printf("  T0TC poll loop, skipping off          %8.1f M instr/s\n",
              off.instructions_per_second / 1e6);
  std::printf("  T0TC poll loop, skipping on           %8.1f M instr/s (equivalent)\n",
              on.instructions_per_second / 1e6);
  const PollFigure minute = poll_loop(true, 60'000'000);
  std::printf("  %.6f s simulated wait on T0TC    %8.4f s wall (target < 2 s)\n",
              minute.simulated_seconds, minute.wall_seconds);
  if (!elf.empty()) {
    double simulated = 0;
    const double w = firmware_wait(elf, simulated);
    if (w >= 0)
      std::printf("  firmware WAIT(60000): %.6f s simulated in %.4f s wall (%s)\n", simulated, w,
                  elf.c_str());
  }
  std::printf("\ntargets: >= 100 M instr/s on the CPU-bound loop: %s; >= 50 %% of hook-free: %s\n",
              sim_rate >= 100e6 ? "met" : "NOT met", sim_rate >= 0.5 * uc_rate ? "met" : "NOT met");
  return 0;
}
