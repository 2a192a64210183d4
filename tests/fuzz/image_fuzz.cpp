// A file of any content under one of the names the loader knows, loaded into
// a machine as the command line does: it loads, or is refused with LoadError.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "board/machine.hpp"

namespace {

const char* const kNames[] = {"image.elf", "image.hex", "image.bin", "image.txt"};

std::string scratch_dir() {
  char tmpl[] = "/tmp/lpc2103-fuzz-XXXXXX";
  const char* dir = ::mkdtemp(tmpl);
  return dir ? dir : "/tmp";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string dir = scratch_dir();
  static sim::Machine machine;
  if (size == 0) return 0;
  const std::string path = dir + "/" + kNames[data[0] % 4];
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  }
  try {
    machine.load(path);
  } catch (const sim::LoadError&) {
  }
  std::remove(path.c_str());
  return 0;
}
