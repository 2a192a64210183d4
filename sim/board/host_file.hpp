// Reading a file the user names (a board file, a flash file) as the image
// loader reads an image: only a regular file (a directory, device or pipe is
// refused by name), and never more than the largest file of its kind, the
// size checked before reading and again while reading (a file that grows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

// what(): "PATH: what is wrong", one line.
class HostFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `kind` names the file in messages ("board file"). Throws HostFileError.
std::vector<std::uint8_t> read_regular_file(const std::string& path, const std::string& kind,
                                            std::size_t max_bytes);

}  // namespace sim
