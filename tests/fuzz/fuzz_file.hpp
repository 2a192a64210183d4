// A scratch file the fuzz targets that read files by name write each input
// to: made once per process, in /tmp, with the ending the reader expects.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzing {

// The path of a fresh scratch file ending in `suffix` (".toml").
inline std::string scratch_file(const std::string& suffix) {
  std::string path = "/tmp/lpc2103-fuzz-XXXXXX" + suffix;
  const int fd = ::mkstemps(path.data(), static_cast<int>(suffix.size()));
  if (fd < 0) __builtin_trap();
  ::close(fd);
  return path;
}

// Replaces the file's contents with the input.
inline void write_input(const std::string& path, const std::uint8_t* data, std::size_t size) {
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

}  // namespace fuzzing
