#include "board/source_lines.hpp"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace sim {

namespace {

const char* die_name(Dwarf_Die* die) {
  Dwarf_Attribute attr;
  // An inlined copy or an out-of-line definition names its origin.
  if (!dwarf_attr_integrate(die, DW_AT_name, &attr)) return nullptr;
  return dwarf_formstring(&attr);
}

std::string function_at(Dwarf_Die* cu, Dwarf_Addr addr) {
  Dwarf_Die* scopes = nullptr;
  const int n = dwarf_getscopes(cu, addr, &scopes);
  std::string name;
  for (int i = 0; i < n; ++i) {
    const int tag = dwarf_tag(&scopes[i]);
    if (tag != DW_TAG_subprogram && tag != DW_TAG_inlined_subroutine) continue;
    if (const char* s = die_name(&scopes[i])) name = s;
    break;
  }
  std::free(scopes);
  return name;
}

std::string base_name(const char* path) {
  const std::string p = path;
  const std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

// The file is opened at once, so that the lines are those of the image
// loaded, but its DWARF is read only when a position is first asked for:
// most runs never ask, and reading it costs their start.
struct SourceLines::Impl {
  int fd = -1;
  bool read = false;
  Dwarf* dwarf = nullptr;

  ~Impl() {
    if (dwarf) dwarf_end(dwarf);
    if (fd >= 0) close(fd);
  }

  // Null when the file has no DWARF (or none libdw can read).
  Dwarf* debug_info() {
    if (!read) {
      read = true;
      dwarf = dwarf_begin(fd, DWARF_C_READ);
    }
    return dwarf;
  }

  // The compile unit whose code covers `addr`: by the address ranges table
  // when the image has one and it names a unit that holds the address, else
  // by asking each unit.
  bool unit_at(Dwarf_Addr addr, Dwarf_Die* cu) const {
    if (dwarf_addrdie(dwarf, addr, cu) && holds(cu, addr)) return true;
    Dwarf_Off off = 0, next = 0;
    std::size_t header = 0;
    while (dwarf_nextcu(dwarf, off, &next, &header, nullptr, nullptr, nullptr) == 0) {
      if (dwarf_offdie(dwarf, off + header, cu) && dwarf_haspc(cu, addr) == 1 && holds(cu, addr))
        return true;
      off = next;
    }
    return false;
  }

  // The linker leaves the ranges and lines of code it dropped (unused
  // sections) at address 0, over the vector table: a compiled unit holds an
  // address only inside a function it kept (one not at 0). An assembled
  // unit has no functions; its ranges count as they are.
  static bool holds(Dwarf_Die* cu, Dwarf_Addr addr) {
    if (dwarf_srclang(cu) == DW_LANG_Mips_Assembler) return true;
    struct Search {
      Dwarf_Addr addr;
      bool found = false;
    } search{addr};
    dwarf_getfuncs(
        cu,
        [](Dwarf_Die* f, void* arg) -> int {
          auto* s = static_cast<Search*>(arg);
          Dwarf_Addr low = 0, high = 0;
          if (dwarf_lowpc(f, &low) == 0 && dwarf_highpc(f, &high) == 0 && low != 0 &&
              s->addr >= (low & ~Dwarf_Addr{1}) && s->addr < high) {
            s->found = true;
            return DWARF_CB_ABORT;
          }
          return DWARF_CB_OK;
        },
        &search, 0);
    return search.found;
  }
};

SourceLines::SourceLines() = default;

SourceLines::SourceLines(const std::string& elf_path) : impl_(std::make_unique<Impl>()) {
  impl_->fd = open(elf_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (impl_->fd < 0) impl_.reset();
}

SourceLines::~SourceLines() = default;
SourceLines::SourceLines(SourceLines&&) noexcept = default;
SourceLines& SourceLines::operator=(SourceLines&&) noexcept = default;

std::optional<SourcePosition> SourceLines::at(std::uint32_t addr) const {
  if (!impl_ || !impl_->debug_info()) return std::nullopt;
  const Dwarf_Addr a = addr & ~1u;
  Dwarf_Die cu;
  if (!impl_->unit_at(a, &cu)) return std::nullopt;
  Dwarf_Line* line = dwarf_getsrc_die(&cu, a);
  if (!line) return std::nullopt;
  int lineno = 0;
  const char* file = dwarf_linesrc(line, nullptr, nullptr);
  if (!file || dwarf_lineno(line, &lineno) != 0 || lineno <= 0) return std::nullopt;
  return SourcePosition{base_name(file), static_cast<unsigned>(lineno), function_at(&cu, a)};
}

}  // namespace sim
