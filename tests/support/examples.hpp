// The example programs run by the simulator's command line: where their
// images are, the command that runs one, and what a bad option must give.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "command.hpp"

namespace testsupport {

inline std::string example(const char* name) {
  return (std::filesystem::path(FIRMWARE_ELF).parent_path() / "examples" /
          (std::string(name) + ".elf"))
      .string();
}

inline std::string sim(const std::string& args) {
  return std::string(SIM_EXECUTABLE) + " --console stdio " + args;
}

// A bad option is refused on one line, with exit code 2, for the reason the
// test names: `reason` must appear in the line before the usage that ends it
// (which names every option, and so proves nothing).
inline void expect_one_line_error(const std::string& command, const std::string& what,
                                  const std::string& reason) {
  const Result r = run(command);
  EXPECT_EQ(r.status, 2) << what << ": " << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << what << ": " << r.out;
  EXPECT_EQ(r.out.rfind("lpc2103-sim: ", 0), 0u) << what << ": " << r.out;
  const std::string said = r.out.substr(0, r.out.find(" (usage: "));
  EXPECT_NE(said.find(reason), std::string::npos)
      << what << ": refused, but not because \"" << reason << "\": " << r.out;
}

}  // namespace testsupport
