// Source positions of code addresses, from an ELF image's DWARF line table
// (read with libdw): what a fault report prints beside an address.
//
// An image without debug information (a .bin, a .hex, a stripped ELF file)
// simply has no positions; nothing here throws. The file is opened when
// made, its DWARF read at the first at().
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace sim {

struct SourcePosition {
  std::string file;  // the name of the source file, without its folder
  unsigned line = 0;
  std::string function;  // the innermost function (inlined or not); may be empty
};

class SourceLines {
 public:
  SourceLines();
  explicit SourceLines(const std::string& elf_path);
  ~SourceLines();
  SourceLines(SourceLines&&) noexcept;
  SourceLines& operator=(SourceLines&&) noexcept;

  // The line the code at `addr` was compiled from (bit 0 ignored).
  std::optional<SourcePosition> at(std::uint32_t addr) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
