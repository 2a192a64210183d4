// What a profile or coverage report needs to know of an image's code: its
// functions (from the symbol table; an exception vector no symbol covers is
// one of its own, "(IRQ vector)"), the source line of every code address
// (from the DWARF line table), and its conditional branches (found by
// decoding the code the symbol table's mapping symbols mark as ARM or Thumb).
//
// Built by read_code_map() from an ELF file, or by hand in tests. Addresses
// are instruction addresses, bit 0 clear; ranges are half-open [start, end).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::profile {

struct Function {
  std::string name;  // demangled; "(IRQ vector)" and the like for unnamed vectors
  std::uint32_t start = 0, end = 0;
  bool thumb = false;
};

struct LineRange {
  std::uint32_t start = 0, end = 0;
  int file = -1;  // index in CodeMap::files
  unsigned line = 0;
};

// A conditional instruction that writes the PC: taken or not each time it runs.
struct BranchSite {
  std::uint32_t addr = 0;
  bool thumb = false;
};

struct SourceLine {
  int file = -1;  // -1: none known
  unsigned line = 0;
};

class CodeMap {
 public:
  CodeMap() = default;
  // Sorts what it is given; overlapping line ranges keep the first-starting.
  CodeMap(std::vector<std::string> files, std::vector<Function> functions,
          std::vector<LineRange> lines, std::vector<BranchSite> branches);

  const std::vector<std::string>& files() const { return files_; }
  const std::vector<Function>& functions() const { return functions_; }
  const std::vector<LineRange>& lines() const { return lines_; }
  const std::vector<BranchSite>& branches() const { return branches_; }

  // Index in functions() of the function holding `addr`, or -1.
  int function_at(std::uint32_t addr) const;
  SourceLine line_at(std::uint32_t addr) const;

 private:
  std::vector<std::string> files_;
  std::vector<Function> functions_;
  std::vector<LineRange> lines_;
  std::vector<BranchSite> branches_;
};

// Reads `elf_path`; an image without symbols or debug information gives a
// map without them. Throws std::runtime_error when the file cannot be read
// as ELF.
CodeMap read_code_map(const std::string& elf_path);

}  // namespace sim::profile
