/*
 * Moves console bytes between the board and the host, over either stdin and stdout or a
 * pseudo-terminal. Input on both paths goes through one drain that never waits; output to stdout
 * gathers in a buffer that flush() empties, while the pseudo-terminal gets each byte at once. End
 * of file, the quit key and a lost reader are latched in flags that later calls test first.
 */
#include "io/console.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

// Reads what is waiting on `fd` without blocking; sets `eof` at end of file.
std::string drain(int fd, bool& eof) {
  std::string got;
  char buf[256];
  for (;;) {
    // The zero timeout keeps read() from blocking on a descriptor in blocking mode. POLLHUP counts
    // too, so a closed pipe reaches read() and shows up as end of file.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP))) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      got.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) eof = true;
    break;
  }
  return got;
}

// False when the reader has gone (EPIPE): the bytes are lost, not the run.
bool write_all(int fd, const char* p, std::size_t n) {
  // A write may take only part of the buffer, so p and n advance until nothing is left. Errors
  // other than EPIPE give up on the rest but still return true.
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno != EPIPE;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

StdioConsole::StdioConsole(bool read_input) : read_input_(read_input) {
  in_tty_ = read_input_ && ::isatty(STDIN_FILENO);
  out_tty_ = ::isatty(STDOUT_FILENO);
  struct stat st {};
  out_pipe_ = ::fstat(STDOUT_FILENO, &st) == 0 && S_ISFIFO(st.st_mode);
  if (in_tty_ && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
    struct termios raw = saved_;
    ::cfmakeraw(&raw);
    raw.c_oflag = saved_.c_oflag;  // keep output processing for stderr lines
    // raw_ is set only once the change took effect, so the destructor restores saved_ only when it
    // holds valid settings.
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) raw_ = true;
  }
}

StdioConsole::~StdioConsole() {
  flush();
  if (raw_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

void StdioConsole::write(std::uint8_t byte) {
  if (out_tty_ && byte == '\n') out_.push_back('\r');
  out_.push_back(static_cast<char>(byte));
  // A terminal shows each byte at once; a pipe or file gets blocks of about 4096, and a shorter
  // remainder waits for flush() or the destructor.
  if (out_tty_ || out_.size() >= 4096) flush();
}

bool StdioConsole::output_gone() const {
  if (out_gone_ || !out_pipe_) return out_gone_;
  struct pollfd p {};
  p.fd = STDOUT_FILENO;
  if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP))) out_gone_ = true;
  return out_gone_;
}

void StdioConsole::flush() {
  if (out_.empty()) return;
  if (!out_gone_ && !write_all(STDOUT_FILENO, out_.data(), out_.size())) out_gone_ = true;
  // Cleared even when the reader is gone, so the buffer cannot grow without end.
  out_.clear();
}

int StdioConsole::input_fd() const {
  // At end of file a descriptor keeps polling readable, which would wake a sleeping run again and
  // again.
  return read_input_ && !eof_ && !quit_ ? STDIN_FILENO : -1;
}

std::string StdioConsole::read_available() {
  if (!read_input_ || eof_ || quit_) return {};
  std::string got = drain(STDIN_FILENO, eof_);
  if (in_tty_) {
    const auto q = got.find(static_cast<char>(kQuitKey));
    if (q != std::string::npos) {
      quit_ = true;
      // Keys typed before the quit key still reach the board; the key and what follows are
      // dropped.
      got.resize(q);
    }
  }
  return got;
}

PtyConsole::PtyConsole() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
    throw std::runtime_error(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
  const char* name = ::ptsname(master_);
  if (!name) throw std::runtime_error("cannot name the pseudo-terminal");
  path_ = name;
  keep_slave_ = ::open(name, O_RDWR | O_NOCTTY);
  if (keep_slave_ >= 0) {
    struct termios t;
    if (::tcgetattr(keep_slave_, &t) == 0) {
      ::cfmakeraw(&t);
      ::tcsetattr(keep_slave_, TCSANOW, &t);
    }
  }
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyConsole::~PtyConsole() {
  if (keep_slave_ >= 0) ::close(keep_slave_);
  if (master_ >= 0) ::close(master_);
}

void PtyConsole::write(std::uint8_t byte) {
  const char c = static_cast<char>(byte);
  if (::write(master_, &c, 1) < 0) {
    // Nobody reads and the buffer is full: drop, as a disconnected line would.
  }
}

unsigned PtyConsole::line_rate() const {
  struct termios t;
  if (::tcgetattr(keep_slave_ >= 0 ? keep_slave_ : master_, &t) != 0) return 0;
  switch (::cfgetospeed(&t)) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    case B460800: return 460800;
    default: return 0;
  }
}

std::string PtyConsole::read_available() {
  bool eof = false;
  return drain(master_, eof);
}

}  // namespace sim
