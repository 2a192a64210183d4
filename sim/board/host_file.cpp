/*
 * Opens a file, refuses anything that is not a regular file or is over the limit, and returns its
 * bytes in one buffer; a refusal is thrown as a HostFileError that starts with the path.
 */
#include "board/host_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {

namespace {

[[noreturn]] void fail(const std::string& path, const std::string& what) {
  throw HostFileError(path + ": " + what);
}

std::string reason() {
  return std::string(" (") + std::strerror(errno) + ")";
}

[[noreturn]] void too_large(const std::string& path, const std::string& kind, std::size_t max) {
  fail(path, "too large for a " + kind + " (at most " + std::to_string(max) + " bytes)");
}

}  // namespace

std::vector<std::uint8_t> read_regular_file(const std::string& path, const std::string& kind,
                                            std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer before it is refused.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail(path, "cannot read the " + kind + reason());
  // Refusals below leave by an exception, so the descriptor is closed by this destructor rather
  // than at each exit.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail(path, "cannot read the " + kind + reason());
  if (S_ISDIR(st.st_mode)) fail(path, "is a directory, not a " + kind);
  if (!S_ISREG(st.st_mode)) fail(path, "not a regular file, so not a " + kind);
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) too_large(path, kind, max_bytes);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t have = 0;
  // One byte more than the file had tells one that grew since fstat().
  while (have < bytes.size()) {
    const ssize_t r = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) fail(path, "cannot read the " + kind + reason());
    if (r == 0) break;
    have += static_cast<std::size_t>(r);
    // A full buffer means the file outgrew its fstat() size. A 100-byte file gets 101 bytes of
    // room; if they all fill, the buffer grows to 202, but not beyond max_bytes + 1, and filling
    // that last byte proves the file too large.
    if (have == bytes.size()) {
      if (have > max_bytes) too_large(path, kind, max_bytes);
      bytes.resize(std::min(bytes.size() * 2, max_bytes + 1));
    }
  }
  bytes.resize(have);
  return bytes;
}

}  // namespace sim
