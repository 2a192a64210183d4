/*
 * Packs bytes into printable six-bit characters and back, one line at a time. The leading
 * character holds the byte count, which tells decode_line how many characters to require and how
 * much padding to drop.
 */
#include "chip/uuencode.hpp"

namespace sim::uu {

namespace {

char encode6(unsigned v) {
  return static_cast<char>(v == 0 ? 0x60 : 0x20 + v);
}

std::optional<unsigned> decode6(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u < 0x20 || u > 0x60) return std::nullopt;
  // 0x60 less 0x20 is 0x40, which the mask turns into 0, the same as a space.
  return (u - 0x20) & 0x3F;
}

}  // namespace

std::string encode_line(const std::uint8_t* bytes, std::size_t n) {
  // n must be at most kLineBytes, or decode_line refuses the line.
  std::string line(1, encode6(static_cast<unsigned>(n)));
  for (std::size_t i = 0; i < n; i += 3) {
    const unsigned b0 = bytes[i], b1 = i + 1 < n ? bytes[i + 1] : 0,
                   b2 = i + 2 < n ? bytes[i + 2] : 0;
    line += encode6(b0 >> 2);
    line += encode6(((b0 & 3) << 4) | (b1 >> 4));
    line += encode6(((b1 & 0xF) << 2) | (b2 >> 6));
    line += encode6(b2 & 0x3F);
  }
  return line;
}

std::size_t claimed_length(const std::string& line) {
  if (line.empty()) return 0;
  return decode6(line[0]).value_or(0);
}

std::optional<std::vector<std::uint8_t>> decode_line(const std::string& line) {
  if (line.empty()) return std::nullopt;
  const auto n = decode6(line[0]);
  if (!n || *n > kLineBytes) return std::nullopt;
  // Rounds up to whole groups: 4 bytes need 4 * (6 / 3) = 8 characters. Characters after those are
  // ignored.
  const std::size_t chars = 4 * ((*n + 2) / 3);
  if (line.size() < 1 + chars) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(*n);
  for (std::size_t g = 0; g < chars; g += 4) {
    unsigned v[4];
    for (std::size_t k = 0; k < 4; ++k) {
      const auto d = decode6(line[1 + g + k]);
      if (!d) return std::nullopt;
      v[k] = *d;
    }
    const std::uint8_t b[3] = {static_cast<std::uint8_t>(v[0] << 2 | v[1] >> 4),
                               static_cast<std::uint8_t>((v[1] & 0xF) << 4 | v[2] >> 2),
                               static_cast<std::uint8_t>((v[2] & 3) << 6 | v[3])};
    // Stops at the claimed count: with n = 4 the second group yields one byte.
    for (std::size_t k = 0; k < 3 && out.size() < *n; ++k) out.push_back(b[k]);
  }
  return out;
}

}  // namespace sim::uu
