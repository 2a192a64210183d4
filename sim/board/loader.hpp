// Reading firmware images: ELF32 (ARM, little-endian), raw .bin and Intel
// .hex. The loader only parses; the machine places the segments into flash
// and RAM (as a flash programmer would, filling in the vector checksum).
//
// Whatever the file, reading it is bounded: only regular files are read,
// and never more than the largest image of its kind can be (a .bin at most
// the 32 KB of flash; a .hex or an ELF file, with their overheads of text
// and debug information, at most kMaxHexFile / kMaxElfFile). Every size and
// offset inside a file is checked against the file before it is used.
//
// Errors are sim::LoadError, whose what() is one line fit for the user:
// "<file>: <what is wrong>" (the tool puts its name in front, as it does
// for every other error).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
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
  std::vector<std::string> warnings;             // one line each, for the user
};

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::size_t kMaxBinFile = 32 * 1024;  // the flash
inline constexpr std::size_t kMaxHexFile = 1024 * 1024;
inline constexpr std::size_t kMaxElfFile = 64 * 1024 * 1024;

// Reads the file and parses it as parse_image() does.
Image read_image(const std::string& path);

// Picks the format from the content (ELF magic) or the extension of `path`
// (.hex, .ihex, .bin); anything else is refused. An ELF file built for a
// core the ARM7TDMI-S cannot run is refused; a .bin or .hex whose vectors
// look like a Cortex-M vector table gets a warning (it still runs).
Image parse_image(const std::string& path, Bytes file);

Image parse_elf(const std::string& path, Bytes file);
// parse_elf() of the open file `fd`, `size` bytes long, read where libelf
// asks (headers, segments, symbol table): not the debug information.
Image read_elf(const std::string& path, int fd, std::uint64_t size);
Image parse_hex(const std::string& path, Bytes file);
Image parse_bin(const std::string& path, Bytes file);

// The word at 0x14 that makes the eight vector words sum to zero.
std::uint32_t vector_checksum(const std::uint8_t* vectors);

// Throws LoadError "path: what" (the readers and the machine's checks).
[[noreturn]] void load_failure(const std::string& path, const std::string& what);

}  // namespace sim
