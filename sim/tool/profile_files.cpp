/*
 * Collects a run's execution counts and writes them as a callgrind profile, an lcov tracefile or
 * both. open does what can fail early, reading the code map and opening the files, and only then
 * attaches the profile to the machine as its observer. finish detaches it, takes the result and
 * writes each requested file.
 */
#include "tool/profile_files.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "profile/callgrind_writer.hpp"
#include "profile/lcov_writer.hpp"

namespace sim::cli {

namespace {

constexpr const char* kProfile = "profile";
constexpr const char* kCoverage = "coverage tracefile";

// Reads errno, so call it straight after the failed operation.
std::string cannot_write(const std::string& path, const char* what) {
  return path + ": cannot write the " + what + " (" + std::strerror(errno) + ")";
}

}  // namespace

ProfileFiles::ProfileFiles(Machine& m, profile::CodeMap code, std::string image)
    : m_(m), code_(std::move(code)), profile_(code_), image_(std::move(image)) {}

std::unique_ptr<ProfileFiles> ProfileFiles::open(const Options& o, const std::string& image,
                                                 Machine& m, std::string& error) {
  if (o.profile.empty() && o.coverage.empty()) return nullptr;
  const std::string option = o.profile.empty() ? "--coverage" : "--profile";
  if (image.empty()) {
    error = option + " needs an image (its symbols and source lines)";
    return nullptr;
  }
  profile::CodeMap code;
  try {
    code = profile::read_code_map(image);
  } catch (const std::runtime_error& e) {
    error = option + ": " + e.what() + " (symbols and source lines come from an ELF image)";
    return nullptr;
  }
  std::unique_ptr<ProfileFiles> p(new ProfileFiles(m, std::move(code), image));
  auto open_file = [&](const std::string& path, std::ofstream& out, const char* what) {
    if (path.empty()) return true;
    out.open(path, std::ios::out | std::ios::trunc);
    if (out) return true;
    error = cannot_write(path, what);
    return false;
  };
  p->profile_path_ = o.profile;
  p->coverage_path_ = o.coverage;
  if (!open_file(o.profile, p->profile_out_, kProfile) ||
      !open_file(o.coverage, p->coverage_out_, kCoverage))
    return nullptr;
  // Attached last, so no failure path leaves it registered; the heap object keeps its address when
  // p is returned.
  m.set_execution_observer(&p->profile_);
  return p;
}

ProfileFiles::~ProfileFiles() {
  // Covers a run that ends without finish; the machine must outlive this object.
  m_.set_execution_observer(nullptr);
}

void ProfileFiles::finish() {
  if (finished_) return;
  finished_ = true;
  m_.set_execution_observer(nullptr);
  const profile::ProfileResult r = profile_.result();
  if (!profile_path_.empty()) {
    profile::write_callgrind(profile_out_, r, code_, "lpc2103-sim " + image_);
    profile_out_.close();
    // Tested after close, which flushes, so late write errors count too.
    if (!profile_out_) failure_ = cannot_write(profile_path_, kProfile);
  }
  if (!coverage_path_.empty()) {
    profile::write_lcov(coverage_out_, r, code_, [](const std::string& file) {
      // The error_code overload yields false instead of throwing.
      std::error_code e;
      return std::filesystem::is_regular_file(file, e);
    });
    coverage_out_.close();
    // The first failure is the one kept.
    if (!coverage_out_ && failure_.empty()) failure_ = cannot_write(coverage_path_, kCoverage);
  }
}

}  // namespace sim::cli
