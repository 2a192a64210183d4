// The boot loader's data lines: uuencoding as its W and R commands use it.
//
// A line carries up to 45 bytes: a length character (0x20 + n), then each
// group of three bytes as four characters of six bits (0x20 + value, with 0
// written as 0x60, as most hosts send it; both are read back as 0). The last
// group of a line is padded with zero bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim::uu {

inline constexpr std::size_t kLineBytes = 45;

// One line (no line end) for up to 45 bytes.
std::string encode_line(const std::uint8_t* bytes, std::size_t n);
// The line's bytes; nothing if it is not a well-formed line (a character
// outside 0x20..0x60, or fewer characters than its length asks for).
std::optional<std::vector<std::uint8_t>> decode_line(const std::string& line);
// The byte count a line claims by its first character (0 for an empty line).
std::size_t claimed_length(const std::string& line);

}  // namespace sim::uu
