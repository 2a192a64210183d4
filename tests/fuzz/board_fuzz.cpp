// A board file of any content, read onto a fresh machine and its traces
// resolved: it wires the board, or is refused with BoardFileError (the one
// error the command line reports as bad input).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "board/board_file.hpp"
#include "board/machine.hpp"

namespace {

std::string scratch_file() {
  char path[] = "/tmp/lpc2103-fuzz-XXXXXX.toml";
  const int fd = ::mkstemps(path, 5);
  if (fd < 0) __builtin_trap();
  ::close(fd);
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = scratch_file();
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  sim::Machine machine;
  try {
    const sim::BoardTraces traces = sim::load_board_file(path, machine);
    traces.resolve(machine.nets());
  } catch (const sim::BoardFileError&) {
    // anything else escaping would be the command line's "internal error"
  }
  return 0;
}
