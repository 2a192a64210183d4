/*
 * Writes the changes of chosen nets as a VCD waveform file. The constructors list the variables,
 * write the header with the starting values, and only then register listeners on the nets. Each
 * change is held as pending until a change in a later tick, or finish(), settles it, so a tick
 * yields at most one value per variable. Text collects in buf_ and reaches the stream through
 * drain(); the first write failure is kept in failure_ and stops further output.
 */
#include "io/vcd.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

struct Timescale {
  const char* text;
  Picos picos;
};
constexpr Timescale kTimescales[] = {
    {"1ps", 1},         {"10ps", 10},         {"100ps", 100},
    {"1ns", 1000},      {"10ns", 10'000},     {"100ns", 100'000},
    {"1us", 1'000'000}, {"10us", 10'000'000}, {"100us", 100'000'000},
};

const char* timescale_text(Picos picos) {
  for (const Timescale& t : kTimescales)
    if (t.picos == picos) return t.text;
  return nullptr;
}

// Identifier codes: printable characters from '!' to '~', as many as needed.
std::string code_of(std::size_t index) {
  // There are 94 characters per place, lowest place first. Subtracting one at each carry uses
  // every short code before a longer one: index 93 gives "~" and index 94 gives "!!".
  constexpr std::size_t kBase = '~' - '!' + 1;
  std::string code;
  do {
    code.push_back(static_cast<char>('!' + index % kBase));
    index /= kBase;
  } while (index-- > 0);
  return code;
}

// Fills file while the constructor initialises out_, so file_ has to be declared before out_ in
// the class.
std::ofstream& opened(std::unique_ptr<std::ofstream>& file, const std::string& path) {
  file = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::trunc);
  if (!*file)
    throw std::runtime_error("cannot write VCD file '" + path + "': " + std::strerror(errno));
  return *file;
}

}  // namespace

std::optional<Picos> parse_vcd_timescale(std::string_view text) {
  for (const Timescale& t : kTimescales)
    if (text == t.text) return t.picos;
  return std::nullopt;
}

std::string vcd_variable_name(std::string_view net_name) {
  std::string name(net_name);
  for (char& c : name)
    if (c == '.') c = '_';
  return name;
}

VcdWriter::VcdWriter(std::ostream& out, Nets& nets, const std::vector<std::string>& names,
                     const Scheduler& clock, Picos timescale)
    : name_("the VCD output"), out_(out), nets_(nets), clock_(clock), timescale_(timescale) {
  add_variables(names);
  write_header();
}

VcdWriter::VcdWriter(const std::string& path, Nets& nets, const std::vector<std::string>& names,
                     const Scheduler& clock, Picos timescale)
    : name_(path), out_(opened(file_, path)), nets_(nets), clock_(clock), timescale_(timescale) {
  add_variables(names);
  write_header();
}

VcdWriter::~VcdWriter() {
  // The listeners capture this, so they must be gone before the object is.
  for (auto id : listeners_) nets_.remove_listener(id);
  finish();
}

void VcdWriter::add_variables(const std::vector<std::string>& names) {
  // Checked before anything else: tick_of() divides by the timescale, and a zero is refused here
  // because the table has none.
  if (!timescale_text(timescale_))
    throw std::invalid_argument("VCD: a timescale of " + std::to_string(timescale_) +
                                " ps is not one of " + kVcdTimescales);
  for (const std::string& name : names) {
    const NetId net = nets_.existing(name);
    bool named_before = false;
    for (const Variable& v : vars_) named_before = named_before || v.net == net;
    // A net listed twice, perhaps under another name, is recorded once, under the first name.
    if (named_before) continue;
    Variable v{net, vcd_variable_name(name), code_of(vars_.size()), nets_.analog(net), 0, 0};
    v.written = v.pending = value_of(v);
    vars_.push_back(std::move(v));
  }
}

void VcdWriter::write_header() {
  out_ << "$version lpc2103-sim $end\n$timescale " << timescale_text(timescale_)
       << " $end\n$scope module board $end\n";
  for (const Variable& v : vars_)
    out_ << (v.real ? "$var real 64 " : "$var wire 1 ") << v.code << ' ' << v.name << " $end\n";
  out_ << "$upscope $end\n$enddefinitions $end\n";
  pending_tick_ = tick_of(clock_.now());
  stamp(pending_tick_);
  buf_ += "$dumpvars\n";
  for (const Variable& v : vars_) write_value(v, v.written);
  buf_ += "$end\n";
  // The lines above went straight to out_, the starting values through buf_; draining here keeps
  // them in file order.
  drain();
  out_.flush();  // a file that takes nothing is told at once, not at the end
  check_written();
  for (std::size_t i = 0; i < vars_.size(); ++i) {
    const NetId net = vars_[i].net;
    // Listeners keep an index into vars_, which no longer grows after add_variables().
    listeners_.push_back(vars_[i].real
                             ? nets_.on_voltage(net, [this, i](NetId, double) { on_change(i); })
                             : nets_.on_edge(net, [this, i](NetId, bool) { on_change(i); }));
  }
}

double VcdWriter::value_of(const Variable& v) const {
  if (v.real) return nets_.voltage(v.net);
  // Levels become 1 or 0 so that wires and real variables share the same pending and written
  // fields.
  return nets_.level(v.net) ? 1 : 0;
}

void VcdWriter::write_value(const Variable& v, double value) {
  if (v.real) {
    char text[32];
    std::snprintf(text, sizeof text, "r%.6g ", value);
    buf_ += text;
  } else {
    buf_ += value != 0 ? '1' : '0';
  }
  buf_ += v.code;
  buf_ += '\n';
  if (buf_.size() >= kBufferBytes) drain();
}

// Reads the net's value as it is now and overwrites the pending one. At a 1ns timescale, changes
// at 1200 and 1400 ps both fall in tick 1, and only the later value can be written.
void VcdWriter::on_change(std::size_t index) {
  if (finished_ || !failure_.empty()) return;
  const std::uint64_t tick = tick_of(clock_.now());
  if (tick != pending_tick_) {
    // Must come before the new value is stored, or the earlier tick would be written with it.
    settle_pending();
    pending_tick_ = tick;
  }
  Variable& v = vars_[index];
  v.pending = value_of(v);
  if (!v.dirty) {
    v.dirty = true;
    dirty_.push_back(index);
  }
}

// Writes what the pending tick changed, in the order the variables first
// changed in it.
void VcdWriter::settle_pending() {
  for (const std::size_t index : dirty_) {
    Variable& v = vars_[index];
    v.dirty = false;
    // A net that went away and came back within one tick leaves no trace, not even a time stamp.
    if (v.pending == v.written) continue;
    stamp(pending_tick_);
    write_value(v, v.pending);
    v.written = v.pending;
  }
  dirty_.clear();
}

// Rounds to the nearest tick, halves upward, without doubling the remainder: at 1000 ps per tick,
// 1499 gives 1 and 1500 gives 2.
std::uint64_t VcdWriter::tick_of(Picos t) const {
  const Picos rest = t % timescale_;
  return t / timescale_ + (rest >= timescale_ - rest ? 1 : 0);
}

void VcdWriter::stamp(std::uint64_t tick) {
  // Values of the same tick share one '#' line; stamped_ tells that no stamp has been written yet,
  // since 0 is a valid tick.
  if (stamped_ && tick == last_stamp_) return;
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, tick).ptr;
  buf_ += '#';
  buf_.append(text, end);
  buf_ += '\n';
  last_stamp_ = tick;
  stamped_ = true;
}

void VcdWriter::drain() {
  if (failure_.empty()) out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
  // Cleared even after a failure, so the buffer does not grow when nothing can be written.
  buf_.clear();
  check_written();
}

void VcdWriter::check_written() {
  // Keeps the first failure; later calls leave its message alone.
  if (out_ || !failure_.empty()) return;
  failure_ = name_ + ": cannot write the VCD file";
  if (errno != 0) failure_ += std::string(" (") + std::strerror(errno) + ")";
}

// May be called before the destructor, which calls it again to no effect. Pending values are
// settled before the closing stamp so that times stay in ascending order, and that stamp extends
// the waveform to the current time even if nothing changed lately.
void VcdWriter::finish() {
  if (finished_) return;
  if (failure_.empty()) settle_pending();
  stamp(tick_of(clock_.now()));
  finished_ = true;
  drain();
  out_.flush();
  check_written();
}

}  // namespace sim
