// Numbers as the log and error messages show them: "0x1F", or with
// `digits` at least that many, "0x001F".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace sim {

inline std::string hex(std::uint32_t v, int digits = 0) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(v));
  return text;
}

// Wider numbers (a 48-bit serial number): "0xFFFFFFFFFFFF".
inline std::string hex_wide(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

}  // namespace sim
