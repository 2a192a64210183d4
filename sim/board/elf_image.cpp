// ELF32 images for ARM, read with libelf: the loadable segments (by their
// physical address, where a programmer puts them) and the symbol table.
//
// libelf checks the headers, the section table and each section's extent
// against the file; the segments' extents are checked here, in 64 bits.
// The file's own identification bytes are checked first so that a foreign
// file gets a message saying what it is rather than a library's error.
// From a file, libelf reads only what is asked for: the debug information,
// most of such a file, is not read to load it.
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/arm_attributes.hpp"
#include "board/loader.hpp"
#include "core/hex.hpp"

namespace sim {

namespace {

constexpr std::size_t kLoadable = 32 * 1024 + 8 * 1024;  // flash and RAM

struct ElfCloser {
  void operator()(Elf* e) const { elf_end(e); }
};
using ElfHandle = std::unique_ptr<Elf, ElfCloser>;

void check_ident(const std::string& path, Bytes f) {
  if (f.size() < sizeof(Elf32_Ehdr)) load_failure(path, "truncated ELF header");
  if (f[EI_CLASS] != ELFCLASS32) load_failure(path, "not a 32-bit ELF file");
  if (f[EI_DATA] != ELFDATA2LSB) load_failure(path, "not a little-endian ELF file");
}

[[noreturn]] void bad_elf(const std::string& path, const std::string& where) {
  load_failure(path, "damaged ELF file: " + where + " (" + elf_errmsg(-1) + ")");
}

void read_segments(const std::string& path, Elf* e, std::uint64_t file_size, Image& img) {
  std::size_t count = 0;
  if (elf_getphdrnum(e, &count) != 0) bad_elf(path, "program headers");
  if (count == 0) load_failure(path, "ELF file without program headers (not linked?)");
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    GElf_Phdr p;  // a copy: the table in the file need not be aligned
    if (!gelf_getphdr(e, static_cast<int>(i), &p))
      load_failure(path, "ELF program headers lie outside the file");
    if (p.p_type != PT_LOAD || p.p_filesz == 0) continue;
    if (std::uint64_t{p.p_offset} + p.p_filesz > file_size)
      load_failure(path, "ELF segment at " + hex(static_cast<std::uint32_t>(p.p_paddr), 8) +
                             " lies outside the file");
    total += p.p_filesz;
    if (total > kLoadable)
      load_failure(path,
                   "image too large: its segments hold more than the 32 KB of flash and "
                   "8 KB of RAM can");
    const Elf_Data* chunk =
        elf_getdata_rawchunk(e, static_cast<std::int64_t>(p.p_offset), p.p_filesz, ELF_T_BYTE);
    const auto addr = static_cast<std::uint32_t>(p.p_paddr);
    if (!chunk) bad_elf(path, "segment at " + hex(addr, 8));
    const auto* bytes = static_cast<const std::uint8_t*>(chunk->d_buf);
    img.segments.push_back({addr, {bytes, bytes + chunk->d_size}});
  }
}

// The first symbol table (an ELF file has at most one): globals win over
// locals of the same name; section, file and ARM mapping symbols are left out.
void read_symbols(const std::string& path, Elf* e, Image& img) {
  Elf_Scn* scn = nullptr;
  while ((scn = elf_nextscn(e, scn)) != nullptr) {
    GElf_Shdr sh;
    if (!gelf_getshdr(scn, &sh)) bad_elf(path, "section table");
    if (sh.sh_type != SHT_SYMTAB) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (!data) load_failure(path, "ELF symbol table lies outside the file");
    std::map<std::string, std::uint32_t> locals;
    const std::size_t n = data->d_size / sizeof(Elf32_Sym);
    for (std::size_t i = 0; i < n; ++i) {
      GElf_Sym s;
      if (!gelf_getsym(data, static_cast<int>(i), &s)) break;
      const unsigned type = GELF_ST_TYPE(s.st_info);
      if (type == STT_SECTION || type == STT_FILE || s.st_name == 0) continue;
      const char* name = elf_strptr(e, sh.sh_link, s.st_name);
      if (!name || name[0] == '\0' || name[0] == '$') continue;
      const auto value = static_cast<std::uint32_t>(s.st_value);
      if (GELF_ST_BIND(s.st_info) == STB_LOCAL)
        locals.emplace(name, value);
      else
        img.symbols.emplace(name, value);
    }
    for (const auto& [name, value] : locals) img.symbols.emplace(name, value);
    return;
  }
}

// SHT_ARM_ATTRIBUTES: the ARM build attributes.
constexpr std::uint32_t kArmAttributes = 0x70000003;

void check_core(const std::string& path, Elf* e, std::uint32_t e_flags) {
  std::span<const std::uint8_t> attributes;
  Elf_Scn* scn = nullptr;
  while ((scn = elf_nextscn(e, scn)) != nullptr) {
    GElf_Shdr sh;
    if (!gelf_getshdr(scn, &sh)) bad_elf(path, "section table");
    if (sh.sh_type != kArmAttributes) continue;
    const Elf_Data* data = elf_rawdata(scn, nullptr);
    if (!data || !data->d_buf) load_failure(path, "ELF attributes section lies outside the file");
    attributes = {static_cast<const std::uint8_t*>(data->d_buf), data->d_size};
    break;
  }
  if (const auto why = unrunnable_core(attributes, e_flags)) load_failure(path, *why);
}

void check_libelf(const std::string& path) {
  if (elf_version(EV_CURRENT) == EV_NONE) load_failure(path, "libelf is out of date");
}

// What either source gives libelf, `e` (null where it refused the header).
Image parse(const std::string& path, Elf* e, std::uint64_t file_size) {
  if (!e || elf_kind(e) != ELF_K_ELF) bad_elf(path, "header");
  GElf_Ehdr eh;
  if (!gelf_getehdr(e, &eh)) bad_elf(path, "header");
  if (eh.e_machine != EM_ARM) load_failure(path, "ELF file for another machine than ARM");
  check_core(path, e, static_cast<std::uint32_t>(eh.e_flags));
  Image img;
  img.path = path;
  read_segments(path, e, file_size, img);
  read_symbols(path, e, img);
  return img;
}

}  // namespace

Image parse_elf(const std::string& path, Bytes file) {
  check_ident(path, file);
  check_libelf(path);
  // libelf wants writable memory; reading never changes it, but a copy keeps that our own.
  const auto copy = std::make_unique_for_overwrite<char[]>(file.size());
  std::memcpy(copy.get(), file.data(), file.size());
  const ElfHandle e(elf_memory(copy.get(), file.size()));
  return parse(path, e.get(), file.size());
}

Image read_elf(const std::string& path, int fd, std::uint64_t size) {
  std::uint8_t header[sizeof(Elf32_Ehdr)];
  const ssize_t got = ::pread(fd, header, sizeof header, 0);
  if (got < 0) load_failure(path, "cannot read image (" + std::string(std::strerror(errno)) + ")");
  check_ident(path, {header, static_cast<std::size_t>(got)});
  check_libelf(path);
  const ElfHandle e(elf_begin(fd, ELF_C_READ, nullptr));
  return parse(path, e.get(), size);
}

}  // namespace sim
