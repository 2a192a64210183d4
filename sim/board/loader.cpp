#include "board/loader.hpp"

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace sim {

namespace {

[[noreturn]] void fail(const std::string& path, const std::string& what) {
  throw LoadError("lpc2103-sim: " + path + ": " + what);
}

std::string hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

std::uint32_t le32(const std::vector<std::uint8_t>& f, std::size_t at) {
  return static_cast<std::uint32_t>(f[at]) | static_cast<std::uint32_t>(f[at + 1]) << 8 |
         static_cast<std::uint32_t>(f[at + 2]) << 16 | static_cast<std::uint32_t>(f[at + 3]) << 24;
}
std::uint16_t le16(const std::vector<std::uint8_t>& f, std::size_t at) {
  return static_cast<std::uint16_t>(f[at] | f[at + 1] << 8);
}

bool ends_with(const std::string& s, const std::string& suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    const char c = s[s.size() - suffix.size() + i];
    if (std::tolower(static_cast<unsigned char>(c)) != suffix[i]) return false;
  }
  return true;
}

// ELF32 constants (System V ABI, ARM supplement).
constexpr unsigned kElfClass32 = 1, kElfData2Lsb = 1, kEmArm = 40, kPtLoad = 1, kShtSymtab = 2;
constexpr unsigned kSttSection = 3, kSttFile = 4, kStbLocal = 0;

struct Section {
  std::uint32_t type, offset, size, link, entsize;
};

void read_symbols(const std::string& path, const std::vector<std::uint8_t>& f, Image& img) {
  const std::uint32_t shoff = le32(f, 32);
  const unsigned shentsize = le16(f, 46), shnum = le16(f, 48);
  if (shoff == 0 || shnum == 0) return;
  if (shentsize < 40 || shoff + static_cast<std::uint64_t>(shnum) * shentsize > f.size())
    fail(path, "ELF section table lies outside the file");
  std::vector<Section> secs;
  for (unsigned i = 0; i < shnum; ++i) {
    const std::size_t at = shoff + static_cast<std::size_t>(i) * shentsize;
    secs.push_back(
        {le32(f, at + 4), le32(f, at + 16), le32(f, at + 20), le32(f, at + 24), le32(f, at + 36)});
  }
  for (const Section& s : secs) {
    if (s.type != kShtSymtab || s.entsize < 16 || s.link >= secs.size()) continue;
    const Section& str = secs[s.link];
    if (static_cast<std::uint64_t>(s.offset) + s.size > f.size() ||
        static_cast<std::uint64_t>(str.offset) + str.size > f.size())
      fail(path, "ELF symbol table lies outside the file");
    std::map<std::string, std::uint32_t> locals;
    for (std::uint32_t at = s.offset; at + 16 <= s.offset + s.size; at += s.entsize) {
      const std::uint32_t name = le32(f, at), value = le32(f, at + 4);
      const unsigned info = f[at + 12];
      const unsigned type = info & 0xF, bind = info >> 4;
      if (type == kSttSection || type == kSttFile || name == 0 || name >= str.size) continue;
      const char* p = reinterpret_cast<const char*>(&f[str.offset + name]);
      const std::string n(p, strnlen(p, str.size - name));
      if (n.empty() || n[0] == '$') continue;  // ARM mapping symbols
      if (bind == kStbLocal) {
        locals.emplace(n, value);
      } else {
        img.symbols.emplace(n, value);
      }
    }
    for (const auto& [n, v] : locals) img.symbols.emplace(n, v);  // globals win
  }
}

}  // namespace

std::uint32_t vector_checksum(const std::uint8_t* v) {
  std::uint32_t sum = 0;
  for (unsigned i = 0; i < 8; ++i) {
    if (i == 5) continue;
    std::uint32_t w;
    std::memcpy(&w, v + 4 * i, 4);
    sum += w;
  }
  return 0u - sum;
}

Image parse_elf(const std::string& path, const std::vector<std::uint8_t>& f) {
  if (f.size() < 52) fail(path, "truncated ELF header");
  if (f[4] != kElfClass32) fail(path, "not a 32-bit ELF file");
  if (f[5] != kElfData2Lsb) fail(path, "not a little-endian ELF file");
  if (le16(f, 18) != kEmArm) fail(path, "ELF file for another machine than ARM");
  Image img;
  img.path = path;
  const std::uint32_t phoff = le32(f, 28);
  const unsigned phentsize = le16(f, 42), phnum = le16(f, 44);
  if (phnum == 0) fail(path, "ELF file without program headers (not linked?)");
  if (phentsize < 32 || phoff + static_cast<std::uint64_t>(phnum) * phentsize > f.size())
    fail(path, "ELF program headers lie outside the file");
  for (unsigned i = 0; i < phnum; ++i) {
    const std::size_t at = phoff + static_cast<std::size_t>(i) * phentsize;
    const std::uint32_t type = le32(f, at), offset = le32(f, at + 4), paddr = le32(f, at + 12),
                        filesz = le32(f, at + 16);
    if (type != kPtLoad || filesz == 0) continue;
    if (static_cast<std::uint64_t>(offset) + filesz > f.size())
      fail(path, "ELF segment at " + hex32(paddr) + " lies outside the file");
    img.segments.push_back({paddr, {f.begin() + offset, f.begin() + offset + filesz}});
  }
  read_symbols(path, f, img);
  return img;
}

Image parse_hex(const std::string& path, const std::string& text) {
  Image img;
  img.path = path;
  std::istringstream in(text);
  std::string line;
  std::uint32_t upper = 0;
  unsigned lineno = 0;
  bool done = false;
  auto nibble = [&](char c) -> unsigned {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    fail(path, "line " + std::to_string(lineno) + ": not a hexadecimal digit");
  };
  while (!done && std::getline(in, line)) {
    ++lineno;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) continue;
    if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0)
      fail(path, "line " + std::to_string(lineno) + ": not an Intel HEX record");
    std::vector<std::uint8_t> rec;
    for (std::size_t i = 1; i < line.size(); i += 2)
      rec.push_back(static_cast<std::uint8_t>(nibble(line[i]) << 4 | nibble(line[i + 1])));
    std::uint8_t sum = 0;
    for (auto b : rec) sum = static_cast<std::uint8_t>(sum + b);
    if (sum != 0) fail(path, "line " + std::to_string(lineno) + ": checksum mismatch");
    const unsigned count = rec[0];
    if (rec.size() != count + 5u)
      fail(path, "line " + std::to_string(lineno) + ": record length mismatch");
    const std::uint32_t offset = static_cast<std::uint32_t>(rec[1] << 8 | rec[2]);
    const unsigned type = rec[3];
    const std::uint8_t* data = rec.data() + 4;
    switch (type) {
      case 0: {
        const std::uint32_t addr = upper + offset;
        if (!img.segments.empty() &&
            img.segments.back().addr + img.segments.back().bytes.size() == addr) {
          img.segments.back().bytes.insert(img.segments.back().bytes.end(), data, data + count);
        } else {
          img.segments.push_back({addr, {data, data + count}});
        }
        break;
      }
      case 1: done = true; break;
      case 2: upper = static_cast<std::uint32_t>(data[0] << 8 | data[1]) << 4; break;
      case 4: upper = static_cast<std::uint32_t>(data[0] << 8 | data[1]) << 16; break;
      case 3:
      case 5: break;  // start address: the chip starts at 0 anyway
      default: fail(path, "line " + std::to_string(lineno) + ": unknown record type");
    }
  }
  if (!done) fail(path, "Intel HEX file without an end-of-file record");
  return img;
}

Image parse_bin(const std::string& path, const std::vector<std::uint8_t>& file) {
  Image img;
  img.path = path;
  if (file.empty()) fail(path, "empty image");
  img.segments.push_back({0, file});
  return img;
}

Image read_image(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(path, "cannot open image (" + std::string(std::strerror(errno)) + ")");
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (bytes.size() >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' &&
      bytes[3] == 'F')
    return parse_elf(path, bytes);
  if (ends_with(path, ".hex") || ends_with(path, ".ihex"))
    return parse_hex(path, std::string(bytes.begin(), bytes.end()));
  if (ends_with(path, ".bin")) return parse_bin(path, bytes);
  fail(path, "not an ELF, Intel HEX (.hex) or raw binary (.bin) image");
}

}  // namespace sim
