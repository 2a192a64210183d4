// The profile (--profile FILE, callgrind's format) and coverage (--coverage
// FILE, an lcov tracefile) of a run, as plain and scenario runs write them:
// the image's symbols and lines are read and both files opened before the
// run starts, every instruction from then on is counted, and the files are
// written when the run ends (see profile/). The tracefile names only the
// source files this host has (not those of a runtime library built
// elsewhere), so that genhtml can render it.
#pragma once

#include <fstream>
#include <memory>
#include <string>

#include "board/machine.hpp"
#include "profile/code_map.hpp"
#include "profile/execution_profile.hpp"
#include "tool/options.hpp"

namespace sim::cli {

class ProfileFiles {
 public:
  // nullptr with `error` empty: neither option given. nullptr with `error`
  // set: the one line to refuse the run with (an image that is no ELF file,
  // a file that cannot be opened).
  static std::unique_ptr<ProfileFiles> open(const Options& o, const std::string& image, Machine& m,
                                            std::string& error);
  ~ProfileFiles();
  ProfileFiles(const ProfileFiles&) = delete;
  ProfileFiles& operator=(const ProfileFiles&) = delete;

  // Writes the files (once); failure() then says what could not be written.
  void finish();
  const std::string& failure() const { return failure_; }

 private:
  ProfileFiles(Machine& m, profile::CodeMap code, std::string image);

  Machine& m_;
  profile::CodeMap code_;
  profile::ExecutionProfile profile_;
  std::string image_;
  std::string profile_path_, coverage_path_;
  std::ofstream profile_out_, coverage_out_;
  bool finished_ = false;
  std::string failure_;
};

}  // namespace sim::cli
