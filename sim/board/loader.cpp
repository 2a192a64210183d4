// The file side of loading: what kind of file it is, how much of it may be
// read, and which reader parses it. Raw binaries are parsed here too.
#include "board/loader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "board/arm_attributes.hpp"

namespace sim {

namespace {

bool ends_with(const std::string& s, const std::string& suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    const char c = s[s.size() - suffix.size() + i];
    if (std::tolower(static_cast<unsigned char>(c)) != suffix[i]) return false;
  }
  return true;
}

bool is_hex_name(const std::string& path) {
  return ends_with(path, ".hex") || ends_with(path, ".ihex");
}

bool has_elf_magic(Bytes f) {
  return f.size() >= 4 && f[0] == 0x7F && f[1] == 'E' && f[2] == 'L' && f[3] == 'F';
}

std::string size_text(std::size_t bytes) {
  if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
    return std::to_string(bytes / (1024 * 1024)) + " MB";
  return std::to_string(bytes / 1024) + " KB";
}

enum class Kind { Elf, Hex, Bin };

// ELF by content, the others by name; `head` is at least the first 4 bytes.
Kind kind_of(const std::string& path, Bytes head) {
  if (has_elf_magic(head)) return Kind::Elf;
  if (is_hex_name(path)) return Kind::Hex;
  if (ends_with(path, ".bin")) return Kind::Bin;
  load_failure(path, "not an ELF, Intel HEX (.hex) or raw binary (.bin) image");
}

// The most a file of this kind may hold, and how to say so.
struct Limit {
  std::size_t bytes;
  const char* what;
};

Limit limit_for(Kind kind) {
  switch (kind) {
    case Kind::Elf: return {kMaxElfFile, "an ELF image"};
    case Kind::Hex: return {kMaxHexFile, "an Intel HEX image"};
    case Kind::Bin: break;
  }
  return {kMaxBinFile, "the flash"};
}

[[noreturn]] void too_large(const std::string& path, std::uint64_t size, const Limit& limit) {
  const std::string how_big = size ? std::to_string(size) + " bytes" : "the file";
  if (limit.bytes == kMaxBinFile)
    load_failure(path, "image too large: " + how_big + " do not fit the 32 KB of flash");
  load_failure(path, "image too large: " + how_big + " (" + limit.what +
                         " for this board is at most " + size_text(limit.bytes) + ")");
}

class File {
 public:
  explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }

  // Appends up to `n` bytes, into the room the buffer has reserved first,
  // then growing it only as bytes arrive; false on a read error.
  bool read_up_to(std::vector<std::uint8_t>& out, std::size_t n) {
    constexpr std::size_t kChunk = 64 * 1024;
    while (n > 0) {
      const std::size_t at = out.size(), room = out.capacity() - at;
      const std::size_t want = std::min(n, room > 0 ? room : kChunk);
      out.resize(at + want);
      const ssize_t r = ::read(fd_, out.data() + at, want);
      out.resize(at + static_cast<std::size_t>(r > 0 ? r : 0));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return false;
      if (r == 0) break;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }

 private:
  int fd_;
};

// A raw image carries no word of the core it was built for: its vectors
// tell a Cortex-M image apart.
Image with_vector_check(Image img) {
  std::uint8_t v[8];
  unsigned have = 0;
  for (const Segment& seg : img.segments) {
    for (std::size_t i = 0; i < seg.bytes.size(); ++i) {
      const std::uint64_t addr = std::uint64_t{seg.addr} + i;
      if (addr >= 8) break;
      v[addr] = seg.bytes[i];
      have |= 1u << addr;
    }
  }
  if (have != 0xFF) return img;
  std::uint32_t w0, w1;
  std::memcpy(&w0, v, 4);
  std::memcpy(&w1, v + 4, 4);
  if (const auto w = cortex_m_vectors(w0, w1)) img.warnings.push_back(img.path + ": " + *w);
  return img;
}

}  // namespace

void load_failure(const std::string& path, const std::string& what) {
  throw LoadError(path + ": " + what);
}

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

Image parse_bin(const std::string& path, Bytes file) {
  if (file.empty()) load_failure(path, "empty image");
  if (file.size() > kMaxBinFile) too_large(path, file.size(), limit_for(Kind::Bin));
  Image img;
  img.path = path;
  img.segments.push_back({0, {file.begin(), file.end()}});
  return img;
}

Image parse_image(const std::string& path, Bytes file) {
  switch (kind_of(path, file)) {
    case Kind::Elf: return parse_elf(path, file);
    case Kind::Hex: return with_vector_check(parse_hex(path, file));
    case Kind::Bin: break;
  }
  return with_vector_check(parse_bin(path, file));
}

Image read_image(const std::string& path) {
  File f(path);
  if (f.fd() < 0)
    load_failure(path, "cannot open image (" + std::string(std::strerror(errno)) + ")");
  struct stat st {};
  if (::fstat(f.fd(), &st) != 0)
    load_failure(path, "cannot open image (" + std::string(std::strerror(errno)) + ")");
  if (S_ISDIR(st.st_mode)) load_failure(path, "is a directory, not an image");
  if (!S_ISREG(st.st_mode)) load_failure(path, "not a regular file, so not an image");
  std::vector<std::uint8_t> bytes;
  const bool ok = f.read_up_to(bytes, 4);
  if (!ok) load_failure(path, "cannot read image (" + std::string(std::strerror(errno)) + ")");
  const Kind kind = kind_of(path, bytes);
  const Limit limit = limit_for(kind);
  if (static_cast<std::uint64_t>(st.st_size) > limit.bytes)
    too_large(path, static_cast<std::uint64_t>(st.st_size), limit);
  if (kind == Kind::Elf) return read_elf(path, f.fd(), static_cast<std::uint64_t>(st.st_size));
  bytes.reserve(static_cast<std::size_t>(st.st_size) + 1);
  // One byte more than allowed tells a file that grew since fstat().
  if (!f.read_up_to(bytes, limit.bytes + 1 - bytes.size()))
    load_failure(path, "cannot read image (" + std::string(std::strerror(errno)) + ")");
  if (bytes.size() > limit.bytes) too_large(path, 0, limit);
  return parse_image(path, bytes);
}

}  // namespace sim
