// A path in the temporary directory that belongs to this test process: the
// suite may run in several checkouts at once, and a fixed name would have
// their runs write over each other's files.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

namespace testsupport {

inline std::filesystem::path temp_path(const std::string& name) {
  return std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "_" + name);
}

}  // namespace testsupport
