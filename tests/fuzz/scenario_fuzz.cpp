// A scenario file of any content, read and its names checked against a
// machine with no parts: it is read, or refused with ScenarioError (the one
// error the command line reports as bad input).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "board/machine.hpp"
#include "board/scenario_file.hpp"
#include "board/scenario_runner.hpp"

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
  static sim::Machine machine;
  try {
    const sim::Scenario s = sim::read_scenario_file(path);
    sim::ScenarioRunner(machine, s).check_names();
  } catch (const sim::ScenarioError&) {
    // anything else escaping would be the command line's "internal error"
  }
  return 0;
}
