// read_code_map(): the symbol table through libelf, the line table through
// libdw, the conditional branches by decoding the code sections.
#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cpu/decode.hpp"
#include "profile/code_map.hpp"

namespace sim::profile {

namespace {

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

struct ElfCloser {
  void operator()(Elf* e) const { elf_end(e); }
};

// A code section's bytes at its run-time address.
struct CodeSection {
  std::uint32_t addr;
  std::vector<std::uint8_t> bytes;
};

// Mapping symbols ($a, $t, $d) mark where ARM code, Thumb code and data start.
struct Mapping {
  std::uint32_t addr;
  char kind;
};

struct Symbols {
  std::vector<Function> functions;
  std::vector<Mapping> mappings;
};

// A C++ symbol as its source names it; others as they are.
std::string demangled(const char* name) {
  int status = 0;
  char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && text ? text : name;
  std::free(text);
  return out;
}

// Of several symbols at one address, a global one names the function (a
// weak alias or a local label less so), then the first by name.
int rank(unsigned char bind) {
  return bind == STB_GLOBAL ? 0 : bind == STB_WEAK ? 1 : 2;
}

Symbols read_symbols(Elf* e) {
  Symbols out;
  std::map<std::uint32_t, std::pair<int, Function>> best;
  Elf_Scn* scn = nullptr;
  while ((scn = elf_nextscn(e, scn)) != nullptr) {
    GElf_Shdr sh;
    if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB || sh.sh_entsize == 0) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (!data) continue;
    const std::size_t n = sh.sh_size / sh.sh_entsize;
    for (std::size_t i = 0; i < n; ++i) {
      GElf_Sym s;
      if (!gelf_getsym(data, static_cast<int>(i), &s)) continue;
      const char* name = elf_strptr(e, sh.sh_link, s.st_name);
      if (!name || !*name) continue;
      const auto value = static_cast<std::uint32_t>(s.st_value);
      if (GELF_ST_TYPE(s.st_info) == STT_FUNC && s.st_size > 0) {
        Function f{demangled(name), value & ~1u,
                   (value & ~1u) + static_cast<std::uint32_t>(s.st_size), (value & 1u) != 0};
        const int r = rank(GELF_ST_BIND(s.st_info));
        auto it = best.find(f.start);
        if (it == best.end() || r < it->second.first ||
            (r == it->second.first && f.name < it->second.second.name))
          best[f.start] = {r, f};
      } else if (name[0] == '$' && (name[1] == 'a' || name[1] == 't' || name[1] == 'd') &&
                 (name[2] == 0 || name[2] == '.')) {
        out.mappings.push_back({value, name[1]});
      }
    }
  }
  for (const auto& entry : best) out.functions.push_back(entry.second.second);
  std::sort(out.mappings.begin(), out.mappings.end(),
            [](const Mapping& a, const Mapping& b) { return a.addr < b.addr; });
  return out;
}

std::vector<CodeSection> read_code_sections(Elf* e) {
  std::vector<CodeSection> out;
  Elf_Scn* scn = nullptr;
  while ((scn = elf_nextscn(e, scn)) != nullptr) {
    GElf_Shdr sh;
    if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_PROGBITS || !(sh.sh_flags & SHF_EXECINSTR))
      continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (!data || !data->d_buf) continue;
    const auto* p = static_cast<const std::uint8_t*>(data->d_buf);
    out.push_back({static_cast<std::uint32_t>(sh.sh_addr), {p, p + data->d_size}});
  }
  return out;
}

// The instruction set at `addr` by the mapping symbols ('a', 't', 'd'), or
// by the function holding it where there are none.
char kind_at(const Symbols& s, std::uint32_t addr, const Function& f) {
  auto it = std::upper_bound(s.mappings.begin(), s.mappings.end(), addr,
                             [](std::uint32_t a, const Mapping& m) { return a < m.addr; });
  if (it == s.mappings.begin() || (it - 1)->addr < f.start) return f.thumb ? 't' : 'a';
  return (it - 1)->kind;
}

bool conditional_pc_write(bool thumb, std::uint32_t word, std::uint32_t addr) {
  const decode::Insn in =
      thumb ? decode::thumb(static_cast<std::uint16_t>(word), addr) : decode::arm(word, addr);
  return in.writes_pc && in.cond < 0xE && !in.never;
}

std::vector<BranchSite> find_branches(const Symbols& s, const std::vector<CodeSection>& code) {
  std::vector<BranchSite> out;
  for (const Function& f : s.functions) {
    for (const CodeSection& sec : code) {
      if (f.start < sec.addr || f.end > sec.addr + sec.bytes.size()) continue;
      for (std::uint32_t a = f.start; a < f.end;) {
        const char kind = kind_at(s, a, f);
        const std::uint32_t size = kind == 't' ? 2 : 4;
        if (kind != 'd' && a + size <= f.end) {
          std::uint32_t word = 0;
          std::memcpy(&word, &sec.bytes[a - sec.addr], size);
          if (conditional_pc_write(kind == 't', word, a)) out.push_back({a, kind == 't'});
        }
        a += kind == 'a' ? 4 : 2;
      }
    }
  }
  return out;
}

// The exception vectors, where no symbol names them, are functions of their
// own: the roots an exception's costs are found under.
std::vector<Function> with_vectors(std::vector<Function> functions) {
  static constexpr const char* kVectors[8] = {"(reset vector)",      "(undefined vector)",
                                              "(SWI vector)",        "(prefetch abort vector)",
                                              "(data abort vector)", nullptr,
                                              "(IRQ vector)",        "(FIQ vector)"};
  for (std::uint32_t i = 0; i < 8; ++i) {
    const std::uint32_t a = 4 * i;
    const bool named = std::any_of(functions.begin(), functions.end(),
                                   [a](const Function& f) { return a >= f.start && a < f.end; });
    if (kVectors[i] && !named) functions.push_back({kVectors[i], a, a + 4, false});
  }
  return functions;
}

struct DwarfCloser {
  void operator()(Dwarf* d) const { dwarf_end(d); }
};

struct CodeRange {
  Dwarf_Addr low, high;
};

int collect_function(Dwarf_Die* die, void* arg) {
  Dwarf_Addr low = 0, high = 0;
  if (dwarf_lowpc(die, &low) == 0 && dwarf_highpc(die, &high) == 0 && low != 0 && high > low)
    static_cast<std::vector<CodeRange>*>(arg)->push_back({low & ~Dwarf_Addr{1}, high});
  return DWARF_CB_OK;
}

// Where the unit's functions lie. The linker leaves the lines of code it
// dropped (unused sections) at address 0, where the vector table is, among
// the lines of the code it kept: a compiled unit's lines count only inside
// its functions. An assembled unit has none; its lines count as they are.
std::vector<CodeRange> unit_functions(Dwarf_Die* cu) {
  std::vector<CodeRange> out;
  if (dwarf_srclang(cu) == DW_LANG_Mips_Assembler) return out;
  dwarf_getfuncs(cu, collect_function, &out, 0);
  if (out.empty()) out.push_back({0, 0});  // compiled, but none kept: no lines
  std::sort(out.begin(), out.end(),
            [](const CodeRange& a, const CodeRange& b) { return a.low < b.low; });
  return out;
}

// [a, b) cut to the function of `functions` holding a; false if none does.
bool within(const std::vector<CodeRange>& functions, Dwarf_Addr a, Dwarf_Addr& b) {
  if (functions.empty()) return true;
  auto it = std::upper_bound(functions.begin(), functions.end(), a,
                             [](Dwarf_Addr x, const CodeRange& r) { return x < r.low; });
  if (it == functions.begin() || a >= (it - 1)->high) return false;
  b = std::min(b, (it - 1)->high);
  return true;
}

void read_lines(int fd, std::vector<std::string>& files, std::vector<LineRange>& out) {
  std::unique_ptr<Dwarf, DwarfCloser> dw(dwarf_begin(fd, DWARF_C_READ));
  if (!dw) return;
  std::map<std::string, int> file_index;
  Dwarf_Off off = 0, next = 0;
  std::size_t header = 0;
  while (dwarf_nextcu(dw.get(), off, &next, &header, nullptr, nullptr, nullptr) == 0) {
    Dwarf_Die cu;
    Dwarf_Lines* lines = nullptr;
    std::size_t n = 0;
    if (dwarf_offdie(dw.get(), off + header, &cu) && dwarf_getsrclines(&cu, &lines, &n) == 0) {
      const std::vector<CodeRange> functions = unit_functions(&cu);
      for (std::size_t i = 0; i + 1 < n; ++i) {
        Dwarf_Line* row = dwarf_onesrcline(lines, i);
        Dwarf_Line* after = dwarf_onesrcline(lines, i + 1);
        bool end = false;
        Dwarf_Addr a = 0, b = 0;
        int line = 0;
        if (!row || !after || dwarf_lineendsequence(row, &end) != 0 || end) continue;
        if (dwarf_lineaddr(row, &a) != 0 || dwarf_lineaddr(after, &b) != 0 || b <= a) continue;
        if (!within(functions, a, b)) continue;
        const char* file = dwarf_linesrc(row, nullptr, nullptr);
        if (!file || dwarf_lineno(row, &line) != 0 || line <= 0) continue;
        auto [it, added] = file_index.emplace(file, static_cast<int>(files.size()));
        if (added) files.push_back(file);
        out.push_back({static_cast<std::uint32_t>(a) & ~1u, static_cast<std::uint32_t>(b) & ~1u,
                       it->second, static_cast<unsigned>(line)});
      }
    }
    off = next;
  }
}

}  // namespace

CodeMap read_code_map(const std::string& elf_path) {
  Fd fd{open(elf_path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (fd.fd < 0) throw std::runtime_error(elf_path + ": " + std::strerror(errno));
  elf_version(EV_CURRENT);
  std::unique_ptr<Elf, ElfCloser> e(elf_begin(fd.fd, ELF_C_READ, nullptr));
  if (!e || elf_kind(e.get()) != ELF_K_ELF)
    throw std::runtime_error(elf_path + ": not an ELF file");
  const Symbols symbols = read_symbols(e.get());
  std::vector<BranchSite> branches = find_branches(symbols, read_code_sections(e.get()));
  std::vector<std::string> files;
  std::vector<LineRange> lines;
  read_lines(fd.fd, files, lines);
  return CodeMap(std::move(files), with_vectors(symbols.functions), std::move(lines),
                 std::move(branches));
}

}  // namespace sim::profile
