#include "board/machine.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <stdexcept>

#include "cpu/block_cache.hpp"
#include "cpu/executor.hpp"
#include "cpu/memory_map.hpp"

namespace sim {

struct Machine::Impl {
  explicit Impl(MachineOptions o)
      : opts(o),
        log(sched),
        nets(sched, log),
        chip_ctx{sched, clocks, nets, log},
        chip(chip_ctx),
        board_ctx{sched, nets, log},
        exec(ExecutorContext{sched, clocks, log, nets, chip}, o) {
    log.set_verbose(o.verbose);
    chip.console().set_tx_listener([this](std::uint8_t b) { on_console_byte(b); });
  }

  void on_console_byte(std::uint8_t b) {
    output.push_back({sched.now(), b});
    if (listener) listener(b);
    if (!wanted_output.empty()) {
      text_cache.push_back(static_cast<char>(b));
      if (text_cache.size() >= wanted_output.size() &&
          text_cache.compare(text_cache.size() - wanted_output.size(), wanted_output.size(),
                             wanted_output) == 0)
        exec.signal_goal();
    }
  }

  void feed_console() {
    if (input.empty() || input_event) return;
    input_event = sched.schedule_in(chip.console().char_time(), [this] {
      input_event = 0;
      const std::uint8_t b = input.front();
      input.pop_front();
      chip.console().receive(b);
      exec.note_events();
      feed_console();
    });
  }

  MachineOptions opts;
  Scheduler sched;
  ClockTree clocks;
  Log log;
  Nets nets;
  ChipContext chip_ctx;
  Chip chip;
  BoardContext board_ctx;
  Executor exec;
  Image image;
  std::vector<std::unique_ptr<Part>> parts;
  std::vector<ConsoleByte> output;
  std::function<void(std::uint8_t)> listener;
  std::deque<std::uint8_t> input;
  Scheduler::Id input_event = 0;
  std::string wanted_output;  // run_until_output() is waiting for it
  std::string text_cache;     // console text while waiting
};

Machine::Machine(MachineOptions opts) : impl_(std::make_unique<Impl>(opts)) {}
Machine::~Machine() = default;

void Machine::load(const std::string& path) {
  Image img = read_image(path);
  impl_->exec.place_image(img);
  impl_->image = std::move(img);
  reset();
}

void Machine::reset() {
  impl_->exec.hardware_reset();
}

std::optional<std::uint32_t> Machine::symbol(const std::string& name) const {
  auto it = impl_->image.symbols.find(name);
  if (it == impl_->image.symbols.end()) return std::nullopt;
  return it->second;
}

std::uint32_t Machine::symbol_or_throw(const std::string& name) const {
  auto s = symbol(name);
  if (!s) throw std::invalid_argument("no symbol '" + name + "' in " + impl_->image.path);
  return *s;
}

void Machine::run_for(Picos duration) {
  impl_->exec.run(RunGoal{}, now() + duration);
}

bool Machine::run_until(const std::function<bool()>& done, Picos timeout) {
  if (done()) return true;
  RunGoal goal;
  goal.done = &done;
  return impl_->exec.run(goal, now() + timeout);
}

bool Machine::run_to_address(std::uint32_t addr, Picos timeout) {
  RunGoal goal;
  goal.address = addr & ~1u;
  return impl_->exec.run(goal, now() + timeout);
}

bool Machine::run_to(const std::string& name, Picos timeout) {
  return run_to_address(symbol_or_throw(name), timeout);
}

bool Machine::run_until_output(const std::string& text, Picos timeout) {
  auto& d = *impl_;
  d.text_cache = console_text();
  if (d.text_cache.find(text) != std::string::npos) return true;
  d.wanted_output = text;
  RunGoal goal;
  goal.signalled = true;
  const bool ok = d.exec.run(goal, now() + timeout);
  d.wanted_output.clear();
  d.text_cache.clear();
  return ok;
}

std::optional<std::uint32_t> Machine::call(std::uint32_t addr,
                                           const std::vector<std::uint32_t>& args, Picos timeout) {
  return impl_->exec.call(addr, args, now() + timeout);
}

std::optional<std::uint32_t> Machine::call(const std::string& name,
                                           const std::vector<std::uint32_t>& args, Picos timeout) {
  return call(symbol_or_throw(name), args, timeout);
}

Picos Machine::now() const {
  return impl_->sched.now();
}
std::uint32_t Machine::reg(unsigned n) const {
  return impl_->exec.cpu().reg(n);
}
void Machine::set_reg(unsigned n, std::uint32_t v) {
  impl_->exec.set_reg(n, v);
}
std::uint32_t Machine::cpsr() const {
  return impl_->exec.cpu().cpsr();
}
void Machine::set_cpsr(std::uint32_t v) {
  impl_->exec.set_cpsr(v);
}
std::uint32_t Machine::banked_sp(Mode m) const {
  return impl_->exec.cpu().banked_sp(m);
}
std::uint32_t Machine::banked_lr(Mode m) const {
  return impl_->exec.cpu().banked_lr(m);
}
std::uint32_t Machine::spsr(Mode m) const {
  return impl_->exec.cpu().spsr(m);
}
bool Machine::halted() const {
  return impl_->exec.halted();
}
bool Machine::idle() const {
  return impl_->exec.idle();
}

std::uint32_t Machine::read32(std::uint32_t a) {
  return impl_->exec.bus_read(a, 4);
}
std::uint16_t Machine::read16(std::uint32_t a) {
  return static_cast<std::uint16_t>(impl_->exec.bus_read(a, 2));
}
std::uint8_t Machine::read8(std::uint32_t a) {
  return static_cast<std::uint8_t>(impl_->exec.bus_read(a, 1));
}
void Machine::write32(std::uint32_t a, std::uint32_t v) {
  impl_->exec.bus_write(a, v, 4);
}
void Machine::write16(std::uint32_t a, std::uint16_t v) {
  impl_->exec.bus_write(a, v, 2);
}
void Machine::write8(std::uint32_t a, std::uint8_t v) {
  impl_->exec.bus_write(a, v, 1);
}

std::vector<std::uint8_t> Machine::read_block(std::uint32_t a, std::size_t n) {
  return impl_->exec.read_block(a, n);
}

void Machine::write_block(std::uint32_t a, const std::vector<std::uint8_t>& bytes) {
  impl_->exec.write_block(a, bytes);
}

void Machine::console_input(const std::string& bytes) {
  for (char c : bytes) impl_->input.push_back(static_cast<std::uint8_t>(c));
  impl_->feed_console();
}

const std::vector<ConsoleByte>& Machine::console_output() const {
  return impl_->output;
}

std::string Machine::console_text() const {
  std::string s;
  s.reserve(impl_->output.size());
  for (const auto& b : impl_->output) s.push_back(static_cast<char>(b.byte));
  return s;
}

void Machine::clear_console_output() {
  impl_->output.clear();
}
void Machine::set_console_listener(std::function<void(std::uint8_t)> fn) {
  impl_->listener = std::move(fn);
}

void Machine::trace_registers(bool on) {
  impl_->exec.trace_registers(on);
}
const std::vector<RegAccess>& Machine::register_trace() const {
  return impl_->exec.trace();
}
void Machine::clear_register_trace() {
  impl_->exec.clear_trace();
}

Nets& Machine::nets() {
  return impl_->nets;
}
Scheduler& Machine::scheduler() {
  return impl_->sched;
}
Log& Machine::log() {
  return impl_->log;
}
Chip& Machine::chip() {
  return impl_->chip;
}
ClockTree& Machine::clocks() {
  return impl_->clocks;
}

Part& Machine::attach(const std::string& spec) {
  if (spec.empty()) throw std::invalid_argument("empty part specification");
  auto part = PartRegistry::create(impl_->board_ctx, spec);
  if (!part) throw std::invalid_argument("could not create part '" + spec + "'");
  impl_->parts.push_back(std::move(part));
  impl_->exec.note_events();
  return *impl_->parts.back();
}

void Machine::set_breakpoint(std::uint32_t addr, bool on) {
  impl_->exec.set_breakpoint(addr, on);
}

bool Machine::run_until_breakpoint(Picos timeout) {
  RunGoal goal;
  goal.breakpoints = true;
  return impl_->exec.run(goal, now() + timeout);
}

void Machine::step() {
  impl_->exec.step();
}

void Machine::set_iap_handler(IapHandler handler) {
  impl_->exec.set_iap_handler(std::move(handler));
}
void Machine::set_skip_poll_loops(bool on) {
  impl_->exec.set_skip_poll_loops(on);
}
const RunStats& Machine::stats() const {
  return impl_->exec.stats();
}
std::uint64_t Machine::cycles() const {
  return impl_->exec.total_cycles();
}

}  // namespace sim
