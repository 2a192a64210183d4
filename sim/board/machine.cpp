/*
 * Joins the simulated chip, its nets, clocks and attached parts into one board and runs firmware
 * on it. The state sits in Impl, where the chip, the executor and the parts share one scheduler,
 * log and set of nets. Loading writes an image into the simulated memory and ends in a reset; the
 * run methods then hand the executor a goal and an absolute deadline. During a run, console bytes
 * and exceptions come back through listeners, and a byte that completes awaited text signals the
 * executor. A flash file has to be set up before loading or powering up, as those two place its
 * bytes in flash.
 */
#include "board/machine.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "board/board_pins.hpp"
#include "board/flash_file.hpp"
#include "core/hex.hpp"
#include "cpu/memory_map.hpp"
#include "parts/i2c_buses.hpp"
#include "parts/serial_tx.hpp"

namespace sim {

namespace {

// The host's local date and time: the RTC's power-up time unless one is given.
rtc::Counters host_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, so March 2024 arrives as 124 and 2 and is passed
  // on as 2024 and 3. A leap second can give tm_sec 60, which is cut to 59.
  return rtc::from_date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, std::min(local.tm_sec, 59));
}

// The board's crystal, the chip's oscillator: 20 MHz, so that the PLL's
// x3 gives the firmware's 60 MHz CCLK.
constexpr std::uint32_t kCrystalHz = 20'000'000;

constexpr NetId kConsoleRxPin = 1;  // P0.1, RXD0
constexpr NetId kIspPin = 14;       // P0.14, sampled by the boot loader

}  // namespace

struct Machine::Impl {
  explicit Impl(MachineOptions o)
      : opts(o),
        log(sched),
        nets(sched, log),
        chip_ctx{sched, clocks, nets, log},
        chip(chip_ctx),
        i2c_buses(nets, log),
        board_ctx{sched, nets, log, nullptr, {}, &i2c_buses},
        exec(ExecutorContext{sched, clocks, log, chip.mappings(), chip.interrupts(), chip.system()},
             ExecutorOptions{o.skip_poll_loops, o.cost}),
        console_line(sched, nets, kConsoleRxPin, "console",
                     [this] { return chip.console().line_format(); }),
        isp_button(nets.add_driver("ISP button")) {
    log.set_verbose(o.verbose);
    chip.set_rtc_time(o.rtc_start ? *o.rtc_start : host_date());
    add_board_pin_names(nets);
    chip.on_gpio_direction([this](std::uint32_t pulled_low, std::uint32_t levels_before) {
      i2c_buses.chip_pulls_low(pulled_low, levels_before);
    });
    chip.console().set_tx_listener([this](std::uint8_t b) { on_console_byte(b); });
    console_line.set_frame_listener([this](std::uint8_t b) { on_console_frame(b); });
    // Driver ids below this mark were there before any part; attach() leaves them out when it
    // looks for two parts driving one net.
    first_part_driver = nets.driver_count();
  }

  // A terminal sends whether or not anybody listens: say so once.
  void on_console_frame(std::uint8_t b) {
    if (chip.console().receiving()) {
      reported_unheard = false;
      return;
    }
    if (!reported_unheard)
      log.info("console: byte " + hex(b, 2) + " sent on P0.1, which is not given to RXD0: UART0 " +
               "does not see it");
    reported_unheard = true;
  }

  // Turns a CPU exception into a Fault for the listener. An IRQ is no fault by itself: only the
  // interrupted address is kept, for on_default_vector() to report. IRQ and reset return early, so
  // kind is set wherever it is dereferenced.
  void on_exception(const ExceptionEntry& e) {
    std::optional<FaultKind> kind;
    switch (e.kind) {
      case Exception::Undefined: kind = FaultKind::Undefined; break;
      case Exception::PrefetchAbort: kind = FaultKind::PrefetchAbort; break;
      case Exception::DataAbort: kind = FaultKind::DataAbort; break;
      case Exception::Swi: kind = FaultKind::Swi; break;
      case Exception::Fiq: kind = FaultKind::Fiq; break;
      case Exception::Irq: irq_interrupted = e.insn; return;
      case Exception::Reset: return;
    }
    fault_listener(Fault{*kind, sched.now(), e.insn, e.data_addr, e.data_write});
  }

  // The library makes its undefined-instruction handler the default vector:
  // an IRQ that lands there is one nobody gave a slot to. A program that
  // serves non-vectored IRQs with a handler of its own is left alone.
  void on_default_vector(std::uint32_t channels, std::uint32_t address) {
    // With UNDEF_Routine among the symbols, addresses are compared without the Thumb bit, so
    // 0x1235 matches 0x1234. With no symbols at all, as for a .bin or .hex, any address counts as
    // the fault handler. With symbols but no such name, only address 0 is reported.
    const auto handler = image.symbols.find("UNDEF_Routine");
    const bool fault_handler = handler == image.symbols.end()
                                   ? image.symbols.empty()
                                   : (handler->second & ~1u) == (address & ~1u);
    if (address != 0 && !fault_handler) return;
    Fault f{FaultKind::StrayIrq, sched.now(), irq_interrupted};
    f.channels = channels;
    fault_listener(f);
  }

  // The record comes before the listener, so a listener already finds the byte in console_output()
  // when a record is kept. The text search needs only the tail, since a text can become complete
  // only at its last byte.
  void on_console_byte(std::uint8_t b) {
    if (opts.console_record > 0) record(b);
    if (listener) listener(b);
    if (!wanted_output.empty()) {
      text_cache.push_back(static_cast<char>(b));
      if (text_cache.size() >= wanted_output.size() &&
          text_cache.compare(text_cache.size() - wanted_output.size(), wanted_output.size(),
                             wanted_output) == 0)
        exec.signal_goal();
      // Only the tail can still end in the text waited for.
      if (text_cache.size() > 2 * wanted_output.size() + kTextCacheSlack)
        text_cache.erase(0, text_cache.size() - wanted_output.size());
    }
  }

  // Kept up to twice the limit, then the older half dropped: a long run's
  // record stays bounded, and dropping costs little per byte.
  void record(std::uint8_t b) {
    // With a limit of 1000, the 2000th entry makes the oldest 1000 go. A limit of 0 must not get
    // here, as it would empty the record at each byte.
    output.push_back({sched.now(), b});
    if (output.size() >= 2 * opts.console_record)
      output.erase(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(
                                                        output.size() - opts.console_record));
  }

  static constexpr std::size_t kTextCacheSlack = 4096;

  // Construction follows this order and destruction reverses it: scheduler, clocks, log and nets
  // stand before the contexts, chip and executor built from them, and the parts come later, so
  // they are gone before what they are attached to.
  MachineOptions opts;
  Scheduler sched;
  ClockTree clocks{kCrystalHz};
  Log log;
  Nets nets;
  ChipContext chip_ctx;
  Chip chip;
  I2cBuses i2c_buses;  // before the parts, which leave it as they go
  BoardContext board_ctx;
  Executor exec;
  SerialTx console_line;  // the terminal's transmit wire, on RXD0
  Nets::DriverId isp_button;
  bool isp_at_reset = false;
  bool reported_unheard = false;
  Nets::DriverId first_part_driver = 0;
  Image image;
  std::vector<std::unique_ptr<Part>> parts;
  std::vector<std::vector<std::pair<std::string, NetId>>> part_nets;  // beside parts
  std::vector<ConsoleByte> output;
  std::function<void(std::uint8_t)> listener;
  std::string wanted_output;  // run_until_output() is waiting for it
  std::string text_cache;     // console text while waiting
  std::function<void(const Fault&)> fault_listener;
  std::uint32_t irq_interrupted = 0;      // where the IRQ being entered came in
  std::optional<SourceLines> lines;       // of `image`, once asked for
  std::unique_ptr<FlashFile> flash_file;  // keep_flash_in()
  // Empty unless a flash file is in use; load() and power_up() test this to tell the two cases
  // apart.
  std::vector<std::uint8_t> kept_flash;

  void save_flash() {
    const std::string failure = flash_file->save(exec.memory().flash());
    if (!failure.empty()) log.output_failed(failure);
  }
};

Machine::Machine(MachineOptions opts) : impl_(std::make_unique<Impl>(opts)) {}
Machine::~Machine() = default;

namespace {

constexpr std::uint32_t kSectorSize = 0x1000;  // what an ISP programmer erases
constexpr std::uint32_t kVectorChecksumWord = 0x14;

// Refuses an image with a segment outside flash and RAM.
void check_fits(const Image& img) {
  for (const Segment& s : img.segments) {
    // 64 bits keep a segment near 0xFFFFFFFF from wrapping to a small end. A segment of 0x200
    // bytes at 0x7F00 ends at 0x8100, past the flash's 0x8000, and is refused.
    const std::uint64_t end = static_cast<std::uint64_t>(s.addr) + s.bytes.size();
    if (s.addr < MemoryMap::kFlashSize) {
      if (end > MemoryMap::kFlashSize)
        load_failure(img.path, "image too large: " + std::to_string(end) +
                                   " bytes do not fit the 32 KB of flash");
    } else if (s.addr - MemoryMap::kRamBase < MemoryMap::kRamSize) {
      // The unsigned difference above wraps to a huge value for an address below RAM, so one
      // comparison checks both ends.
      if (end > MemoryMap::kRamBase + MemoryMap::kRamSize)
        load_failure(img.path,
                     "segment at " + hex(s.addr, 8) + " runs past the end of the 8 KB of RAM");
    } else {
      load_failure(img.path, "segment at " + hex(s.addr, 8) + " (" +
                                 std::to_string(s.bytes.size()) +
                                 " bytes) lies outside flash (0x00000000-0x00007FFF) and RAM "
                                 "(0x40000000-0x40001FFF)");
    }
  }
}

}  // namespace

// As a flash programmer does: flash erased, then written, with the vectors'
// checksum made valid; RAM segments written as they are.
void Machine::load(const std::string& path) {
  // Reading and the fit check come before the erase, so an image they refuse leaves the memory and
  // the loaded image as they were.
  Image img = read_image(path);
  check_fits(img);
  MemoryMap& mem = impl_->exec.memory();
  mem.erase_flash();
  // With a flash file, sectors the image does not touch keep their contents. Blanking is a pass of
  // its own because two segments can share a sector, and blanking while writing would wipe the
  // first. An image of 0x1800 bytes at 0 ends at 0x17FF, so sectors 0 and 1 are blanked and 2 to 7
  // stay.
  if (!impl_->kept_flash.empty()) {
    mem.program_flash(0, impl_->kept_flash.data(), impl_->kept_flash.size());
    const std::vector<std::uint8_t> blank(kSectorSize, 0xFF);
    for (const Segment& s : img.segments) {
      // An empty segment has no last byte: at address 0 the subtraction below would wrap to
      // 0xFFFFFFFF.
      if (s.addr >= MemoryMap::kFlashSize || s.bytes.empty()) continue;
      const std::uint32_t last = static_cast<std::uint32_t>(s.addr + s.bytes.size() - 1);
      for (std::uint32_t sec = s.addr / kSectorSize; sec <= last / kSectorSize; ++sec)
        mem.program_flash(sec * kSectorSize, blank.data(), blank.size());
    }
  }
  bool vectors = false;
  std::uint32_t image_sectors = 0;
  for (const Segment& s : img.segments) {
    if (s.addr < MemoryMap::kFlashSize && !s.bytes.empty()) {
      const std::uint32_t last = static_cast<std::uint32_t>(s.addr + s.bytes.size() - 1);
      // One bit per sector touched: sectors 0 and 1 give 0x3.
      for (std::uint32_t sec = s.addr / kSectorSize; sec <= last / kSectorSize; ++sec)
        image_sectors |= 1u << sec;
    }
    if (s.addr < MemoryMap::kFlashSize) {
      mem.program_flash(s.addr, s.bytes.data(), s.bytes.size());
      if (s.addr < 0x20) vectors = true;
    } else {
      std::memcpy(mem.ram() + (s.addr - MemoryMap::kRamBase), s.bytes.data(), s.bytes.size());
      // The copy goes straight into the RAM array, so the executor has to be told which range
      // changed; the end is exclusive.
      impl_->exec.code_changed(s.addr, static_cast<std::uint32_t>(s.addr + s.bytes.size()));
    }
  }
  // Waits until all segments are written, since the sum is taken from flash and the vectors may
  // come from several segments.
  if (vectors) fill_in_vector_checksum();
  chip().set_image_sectors(image_sectors);
  for (const std::string& w : img.warnings) impl_->log.warning(w);
  impl_->image = std::move(img);
  impl_->lines.reset();
  reset();
}

// vector_checksum() leaves out the word at 0x14, so whatever the image had there does not matter.
// If the other seven words add up to 0x10, the result is 0xFFFFFFF0, stored low byte first as F0
// FF FF FF.
void Machine::fill_in_vector_checksum() {
  MemoryMap& mem = impl_->exec.memory();
  const std::uint32_t sum = vector_checksum(mem.flash());
  std::uint8_t word[4];
  for (unsigned i = 0; i < 4; ++i) word[i] = static_cast<std::uint8_t>(sum >> (8 * i));
  mem.program_flash(kVectorChecksumWord, word, sizeof word);
}

// Sets up kept_flash and the save hook but does not touch the simulated flash, so the contents
// appear at the next load() or power_up(). FlashFile throws for a FILE it cannot use before
// anything here is replaced.
void Machine::keep_flash_in(const std::string& path) {
  static_assert(FlashFile::kBytes == MemoryMap::kFlashSize, "a flash file holds the whole flash");
  impl_->flash_file = std::make_unique<FlashFile>(path);
  impl_->kept_flash = impl_->flash_file->initial();
  if (impl_->kept_flash.empty()) impl_->kept_flash.assign(MemoryMap::kFlashSize, 0xFF);
  impl_->chip.on_flash_written([this] { impl_->save_flash(); });
}

// Starts the board without loading an image: the flash is erased or holds the kept bytes, and no
// sector is marked as an image's.
void Machine::power_up() {
  MemoryMap& mem = impl_->exec.memory();
  mem.erase_flash();
  if (!impl_->kept_flash.empty())
    mem.program_flash(0, impl_->kept_flash.data(), impl_->kept_flash.size());
  chip().set_image_sectors(0);
  reset();
}

void Machine::set_isp_at_reset(bool on) {
  impl_->isp_at_reset = on;
}

// The button has to hold the pin low before the chip resets and until the core has been reset,
// because the boot loader samples it; the release then frees the pin for the program. The setting
// applies to each reset until it is switched off.
void Machine::reset() {
  auto& d = *impl_;
  if (d.isp_at_reset) d.nets.drive(kIspPin, d.isp_button, Drive::Low);
  d.chip.reset();
  d.exec.hardware_reset();
  d.nets.drive(kIspPin, d.isp_button, Drive::Release);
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

// The condition is tried first, so one that already holds costs no simulated time. The goal points
// at the caller's function and is good only during this call.
bool Machine::run_until(const std::function<bool()>& done, Picos timeout) {
  if (done()) return true;
  RunGoal goal;
  goal.done = &done;
  return impl_->exec.run(goal, now() + timeout);
}

bool Machine::run_to_address(std::uint32_t addr, Picos timeout) {
  RunGoal goal;
  // Instruction addresses are even, so a Thumb symbol such as 0x1235 has to become 0x1234 to be
  // reached.
  goal.address = addr & ~1u;
  return impl_->exec.run(goal, now() + timeout);
}

bool Machine::run_to(const std::string& name, Picos timeout) {
  return run_to_address(symbol_or_throw(name), timeout);
}

// The search starts from the text already recorded, so "rea" printed before the call and "dy"
// during it still match "ready". Old output counts too: call clear_console_output() first to wait
// for a new occurrence. With console_record at 0 there is no earlier text to find.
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

bool Machine::run_until_stopped(Picos timeout) {
  RunGoal goal;
  goal.signalled = true;
  return impl_->exec.run(goal, now() + timeout);
}

void Machine::stop_run() {
  impl_->exec.signal_goal();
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
  return impl_->exec.cpu().banked(m, 13);
}
std::uint32_t Machine::banked_lr(Mode m) const {
  return impl_->exec.cpu().banked(m, 14);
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
  impl_->console_line.send(bytes);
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
void Machine::set_console_host_rate(std::function<unsigned()> fn) {
  impl_->chip.set_host_rate(std::move(fn));
}
bool Machine::in_isp() const {
  return impl_->chip.in_isp();
}

// The two hooks work together: the exception listener notes where an IRQ came in, and the
// default-vector listener reports that address. An empty function takes both off, so
// fault_listener is not called while empty.
void Machine::set_fault_listener(std::function<void(const Fault&)> fn) {
  Impl& d = *impl_;
  d.fault_listener = std::move(fn);
  if (!d.fault_listener) {
    d.exec.set_exception_listener(nullptr);
    d.chip.interrupts().set_default_vector_listener(nullptr);
    return;
  }
  d.exec.set_exception_listener([&d](const ExceptionEntry& e) { d.on_exception(e); });
  d.chip.interrupts().set_default_vector_listener(
      [&d](std::uint32_t channels, std::uint32_t address) {
        d.on_default_vector(channels, address);
      });
}

// Built on the first request and kept until the next load(), which also ends the life of the
// returned reference. Before any load the path is empty, and a default table is given.
const SourceLines& Machine::source_lines() {
  if (!impl_->lines) {
    impl_->lines = impl_->image.path.empty() ? SourceLines() : SourceLines(impl_->image.path);
  }
  return *impl_->lines;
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

// Without a colon find() gives npos and the whole text is the name. An unknown kind is passed on
// before its options are parsed, so the user hears of the kind rather than of an option.
Part& Machine::attach(const std::string& spec) {
  if (spec.empty()) throw std::invalid_argument("empty part specification");
  const std::string name(spec.substr(0, spec.find(':')));
  if (!name.empty() && !PartRegistry::find(name)) return attach(name, {});  // says it is unknown
  const auto [kind, options] = PartRegistry::parse(spec);
  return attach(kind, options);
}

// Creates the part first and checks it afterwards, since its drivers exist only once it is built.
// A refused part is destroyed as the exception leaves and never reaches parts.
Part& Machine::attach(const std::string& kind, const PartOptions& options,
                      const std::string& file_dir) {
  auto& d = *impl_;
  std::vector<std::pair<std::string, NetId>> named;
  BoardContext ctx = d.board_ctx;
  ctx.named_nets = &named;
  Log::Hold reports(d.log);  // dropped if the part is refused
  ctx.file_dir = file_dir;
  auto part = PartRegistry::create(ctx, kind, options);
  if (!part) throw std::invalid_argument("could not create part '" + kind + "'");
  // Two parts' push-pull outputs on one net fight as soon as they differ.
  for (const auto& [key, net] : named) {
    std::string who;
    unsigned outputs = 0;
    // Counts only drivers of parts: one part already driving the net plus the new one makes two,
    // and the new part is refused.
    for (Nets::DriverId id : d.nets.push_pull_drivers(net)) {
      if (id < d.first_part_driver) continue;
      who += (who.empty() ? "" : " and ") + d.nets.driver_name(id);
      ++outputs;
    }
    if (outputs >= 2)
      throw OptionError(key, kind + ": " + key + "=" + options.at(key) + ": " + d.nets.name(net) +
                                 " is driven push-pull by " + who);
  }
  reports.release();
  // The two lists grow together, as part_nets() finds a part's nets by its index in parts.
  d.parts.push_back(std::move(part));
  d.part_nets.push_back(std::move(named));
  return *d.parts.back();
}

void Machine::finish_parts() {
  for (const auto& part : impl_->parts) part->finish();
}

std::vector<Part*> Machine::parts() const {
  std::vector<Part*> out;
  for (const auto& p : impl_->parts) out.push_back(p.get());
  return out;
}

std::vector<std::pair<std::string, NetId>> Machine::part_nets(const Part& part) const {
  for (std::size_t i = 0; i < impl_->parts.size(); ++i)
    if (impl_->parts[i].get() == &part) return impl_->part_nets[i];
  return {};
}

// Goes on after a match, to notice a second part of the same name; if none matches, the names
// gathered on the way go into the error.
Part& Machine::part(const std::string& name) const {
  Part* found = nullptr;
  std::string names;
  for (const auto& p : impl_->parts) {
    names += (names.empty() ? "" : ", ") + p->name();
    if (p->name() != name) continue;
    if (found)
      throw std::invalid_argument("two parts are called '" + name +
                                  "': give each a name = \"...\" of its own");
    found = p.get();
  }
  if (!found)
    throw std::invalid_argument("no part is called '" + name +
                                "' (parts: " + (names.empty() ? "none" : names) + ")");
  return *found;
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
  impl_->chip.set_iap_handler(std::move(handler));
}
void Machine::set_execution_observer(ExecutionObserver* o) {
  impl_->exec.set_execution_observer(o);
}

void Machine::set_skip_poll_loops(bool on) {
  impl_->exec.set_skip_poll_loops(on);
}
const RunStats& Machine::stats() const {
  return impl_->exec.stats();
}
void Machine::clear_stats() {
  impl_->exec.clear_stats();
}
std::uint64_t Machine::cycles() const {
  return impl_->exec.total_cycles();
}

}  // namespace sim
