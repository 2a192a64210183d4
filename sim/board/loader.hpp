// Reading firmware images: ELF32 (ARM, little-endian), raw .bin and Intel
// .hex. The loader only parses; the machine places the segments into flash
// and RAM (as a flash programmer would, filling in the vector checksum).
//
// Errors are sim::LoadError, whose what() is one line fit for the user:
// "lpc2103-sim: <file>: <what is wrong>".
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Segment {
  std::uint32_t addr;
  std::vector<std::uint8_t> bytes;
};

struct Image {
  std::string path;
  std::vector<Segment> segments;
  std::map<std::string, std::uint32_t> symbols;  // ELF st_value (Thumb bit kept)
};

// Picks the format from the content (ELF magic) or the extension (.hex,
// .ihex, .bin); anything else is refused.
Image read_image(const std::string& path);

Image parse_elf(const std::string& path, const std::vector<std::uint8_t>& file);
Image parse_hex(const std::string& path, const std::string& text);
Image parse_bin(const std::string& path, const std::vector<std::uint8_t>& file);

// The word at 0x14 that makes the eight vector words sum to zero.
std::uint32_t vector_checksum(const std::uint8_t* vectors);

}  // namespace sim
