#include "io/vcd.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

// Identifier codes: printable characters from '!' to '~', as many as needed.
std::string code_of(std::size_t index) {
  constexpr std::size_t kBase = '~' - '!' + 1;
  std::string code;
  do {
    code.push_back(static_cast<char>('!' + index % kBase));
    index /= kBase;
  } while (index-- > 0);
  return code;
}

std::string variable_name(const std::string& net) {
  std::string name = net;
  for (char& c : name)
    if (c == '.') c = '_';
  return name;
}

std::ofstream& opened(std::unique_ptr<std::ofstream>& file, const std::string& path) {
  file = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::trunc);
  if (!*file)
    throw std::runtime_error("cannot write VCD file '" + path + "': " + std::strerror(errno));
  return *file;
}

}  // namespace

VcdWriter::VcdWriter(std::ostream& out, Nets& nets, std::vector<NetId> traced,
                     const Scheduler& clock)
    : name_("the VCD output"),
      out_(out),
      nets_(nets),
      nets_traced_(std::move(traced)),
      clock_(clock) {
  write_header();
}

VcdWriter::VcdWriter(const std::string& path, Nets& nets, std::vector<NetId> traced,
                     const Scheduler& clock)
    : name_(path),
      out_(opened(file_, path)),
      nets_(nets),
      nets_traced_(std::move(traced)),
      clock_(clock) {
  write_header();
}

VcdWriter::~VcdWriter() {
  for (auto id : listeners_) nets_.remove_listener(id);
  finish();
}

void VcdWriter::write_header() {
  const std::size_t n = nets_traced_.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (nets_traced_[i] >= nets_.count())
      throw std::invalid_argument("VCD: no net " + std::to_string(nets_traced_[i]));
    for (std::size_t j = 0; j < i; ++j)
      if (nets_traced_[j] == nets_traced_[i])
        throw std::invalid_argument("VCD: " + nets_.name(nets_traced_[i]) + " traced twice");
    real_.push_back(nets_.analog(nets_traced_[i]));
    codes_.push_back(code_of(i));
  }
  out_ << "$version lpc2103-sim $end\n$timescale 1ps $end\n$scope module board $end\n";
  for (std::size_t i = 0; i < n; ++i)
    out_ << (real_[i] ? "$var real 64 " : "$var wire 1 ") << codes_[i] << ' '
         << variable_name(nets_.name(nets_traced_[i])) << " $end\n";
  out_ << "$upscope $end\n$enddefinitions $end\n";
  stamp(clock_.now());
  buf_ += "$dumpvars\n";
  for (std::size_t i = 0; i < n; ++i) write_value(i);
  buf_ += "$end\n";
  drain();
  out_.flush();  // a file that takes nothing is told at once, not at the end
  check_written();
  for (std::size_t i = 0; i < n; ++i) {
    const NetId net = nets_traced_[i];
    listeners_.push_back(real_[i]
                             ? nets_.on_voltage(net, [this, i](NetId, double) { on_change(i); })
                             : nets_.on_edge(net, [this, i](NetId, bool) { on_change(i); }));
  }
}

void VcdWriter::write_value(std::size_t index) {
  const NetId net = nets_traced_[index];
  if (real_[index]) {
    char text[32];
    std::snprintf(text, sizeof text, "r%.6g ", nets_.voltage(net));
    buf_ += text;
  } else {
    buf_ += nets_.level(net) ? '1' : '0';
  }
  buf_ += codes_[index];
  buf_ += '\n';
  if (buf_.size() >= kBufferBytes) drain();
}

void VcdWriter::drain() {
  if (failure_.empty()) out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
  buf_.clear();
  check_written();
}

void VcdWriter::check_written() {
  if (out_ || !failure_.empty()) return;
  failure_ = name_ + ": cannot write the VCD file";
  if (errno != 0) failure_ += std::string(" (") + std::strerror(errno) + ")";
}

void VcdWriter::on_change(std::size_t index) {
  if (finished_ || !failure_.empty()) return;
  stamp(clock_.now());
  write_value(index);
}

void VcdWriter::stamp(Picos t) {
  if (stamped_ && t == last_stamp_) return;
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, t).ptr;
  buf_ += '#';
  buf_.append(text, end);
  buf_ += '\n';
  last_stamp_ = t;
  stamped_ = true;
}

void VcdWriter::finish() {
  if (finished_) return;
  stamp(clock_.now());
  finished_ = true;
  drain();
  out_.flush();
  check_written();
}

}  // namespace sim
