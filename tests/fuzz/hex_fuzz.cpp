// Intel HEX text of any content: parsed, or refused with LoadError.
#include <cstddef>
#include <cstdint>

#include "board/loader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const sim::Image img = sim::parse_hex("fuzz.hex", {data, size});
    for (const sim::Segment& s : img.segments)
      if (s.bytes.empty() || s.addr + std::uint64_t{s.bytes.size()} > (1ull << 32))
        __builtin_trap();
  } catch (const sim::LoadError&) {
  }
  return 0;
}
