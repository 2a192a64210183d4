#include "io/vcd.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

// Identifier codes: one printable character per wire ('!' onwards).
char code_of(std::size_t index) {
  return static_cast<char>('!' + index);
}

std::ofstream& opened(std::unique_ptr<std::ofstream>& file, const std::string& path) {
  file = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::trunc);
  if (!*file)
    throw std::runtime_error("cannot write VCD file '" + path + "': " + std::strerror(errno));
  return *file;
}

}  // namespace

VcdWriter::VcdWriter(std::ostream& out, Nets& nets, std::vector<unsigned> pins,
                     const Scheduler& clock)
    : out_(out), nets_(nets), pins_(std::move(pins)), clock_(clock) {
  write_header();
}

VcdWriter::VcdWriter(const std::string& path, Nets& nets, std::vector<unsigned> pins,
                     const Scheduler& clock)
    : out_(opened(file_, path)), nets_(nets), pins_(std::move(pins)), clock_(clock) {
  write_header();
}

VcdWriter::~VcdWriter() {
  for (auto id : listeners_) nets_.remove_listener(id);
  finish();
}

void VcdWriter::write_header() {
  for (std::size_t i = 0; i < pins_.size(); ++i) {
    if (pins_[i] >= Nets::kCount)
      throw std::invalid_argument("VCD: no pin P0." + std::to_string(pins_[i]));
    for (std::size_t j = 0; j < i; ++j)
      if (pins_[j] == pins_[i])
        throw std::invalid_argument("VCD: " + Nets::pin_name(pins_[i]) + " traced twice");
  }
  out_ << "$version lpc2103-sim $end\n$timescale 1ps $end\n$scope module board $end\n";
  for (std::size_t i = 0; i < pins_.size(); ++i)
    out_ << "$var wire 1 " << code_of(i) << " P0_" << pins_[i] << " $end\n";
  out_ << "$upscope $end\n$enddefinitions $end\n";
  stamp(clock_.now());
  out_ << "$dumpvars\n";
  for (std::size_t i = 0; i < pins_.size(); ++i)
    out_ << (nets_.level(pins_[i]) ? '1' : '0') << code_of(i) << '\n';
  out_ << "$end\n";
  for (std::size_t i = 0; i < pins_.size(); ++i)
    listeners_.push_back(
        nets_.on_edge(pins_[i], [this, i](unsigned, bool level) { on_edge(i, level); }));
}

void VcdWriter::on_edge(std::size_t index, bool level) {
  if (finished_) return;
  stamp(clock_.now());
  out_ << (level ? '1' : '0') << code_of(index) << '\n';
}

void VcdWriter::stamp(Picos t) {
  if (stamped_ && t == last_stamp_) return;
  out_ << '#' << t << '\n';
  last_stamp_ = t;
  stamped_ = true;
}

void VcdWriter::finish() {
  if (finished_) return;
  stamp(clock_.now());
  finished_ = true;
  out_.flush();
}

}  // namespace sim
