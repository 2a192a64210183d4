// A command line of any content (arguments separated by NUL bytes): parsed,
// or refused with UsageError.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tool/options.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      args.emplace_back();
    else
      args.back().push_back(static_cast<char>(data[i]));
  }
  try {
    const sim::cli::Options o = sim::cli::parse(args);
    if (o.stop_after && *o.stop_after > sim::cli::kMaxStopSeconds * sim::kPicosPerSecond)
      __builtin_trap();
  } catch (const sim::cli::UsageError&) {
  }
  return 0;
}
