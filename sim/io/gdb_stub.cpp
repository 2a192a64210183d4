#include "io/gdb_stub.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

constexpr int kWaitSliceMs = 100;  // how often a blocked wait looks at the stop check

std::string with_code(char kind, int code) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%c%02x", kind, code & 0xFF);
  return buf;
}

}  // namespace

GdbStub::GdbStub(GdbTarget& target, int port, std::function<bool()> stop)
    : target_(target), stop_(std::move(stop)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listen_fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listen_fd_, 1) != 0) {
    const std::string why = std::strerror(errno);
    ::close(listen_fd_);
    throw std::runtime_error("cannot listen on port " + std::to_string(port) + ": " + why);
  }
  // Accepting never blocks: a client that connected and vanished is no reason to hang.
  ::fcntl(listen_fd_, F_SETFL, ::fcntl(listen_fd_, F_GETFL) | O_NONBLOCK);
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

GdbStub::~GdbStub() {
  drop_client();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

bool GdbStub::accept_client() {
  while (fd_ < 0) {
    if (stop_ && stop_()) return false;
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, kWaitSliceMs) <= 0) continue;
    fd_ = ::accept(listen_fd_, nullptr, nullptr);
  }
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  reader_ = gdb::PacketReader{};
  return true;
}

void GdbStub::drop_client() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void GdbStub::refuse_other_clients() {
  for (;;) {
    const int other = ::accept(listen_fd_, nullptr, nullptr);
    if (other < 0) return;
    ::close(other);
    std::fprintf(stderr, "lpc2103-sim: GDB: refused a second client (one is already attached)\n");
  }
}

GdbStub::Wait GdbStub::wait_for_data(int timeout_ms) {
  if (stop_ && stop_()) return Wait::Stopped;
  pollfd p[2] = {{fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
  if (::poll(p, 2, timeout_ms) <= 0) return Wait::Nothing;
  if (p[1].revents & POLLIN) refuse_other_clients();
  return p[0].revents ? Wait::Data : Wait::Nothing;
}

bool GdbStub::receive() {
  char buf[1024];
  const ssize_t n = ::read(fd_, buf, sizeof buf);
  if (n > 0) {
    reader_.feed(buf, static_cast<std::size_t>(n));
    return true;
  }
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

void GdbStub::send_raw(const std::string& bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0 && fd_ >= 0) {
    const ssize_t w = ::send(fd_, p, left, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR && !(stop_ && stop_())) continue;
    if (w <= 0) {
      drop_client();  // gone (or not reading while we are asked to stop)
      return;
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
}

void GdbStub::send_packet(const std::string& data) {
  send_raw(gdb::encode(data));
}

GdbStub::Action GdbStub::serve() {
  for (;;) {
    while (auto f = reader_.next()) {
      if (f->kind == gdb::Frame::Kind::Interrupt) continue;  // already stopped
      if (f->kind == gdb::Frame::Kind::BadPacket) {
        send_raw("-");
        continue;
      }
      send_raw("+");
      const gdb::Reply r = gdb::handle(target_, f->data);
      if (r.send) send_packet(r.data);
      switch (r.then) {
        case gdb::Reply::Then::Stay: break;
        case gdb::Reply::Then::Continue: return Action::Continue;
        case gdb::Reply::Then::Detach: drop_client(); return Action::Detach;
        case gdb::Reply::Then::Kill: return Action::Kill;
      }
    }
    if (fd_ < 0) return Action::Detach;
    switch (wait_for_data(kWaitSliceMs)) {
      case Wait::Stopped: return Action::Stopped;
      case Wait::Nothing: break;
      case Wait::Data:
        if (!receive()) drop_client();
        break;
    }
  }
}

bool GdbStub::interrupt_requested() {
  if (fd_ < 0) return false;
  if (wait_for_data(0) != Wait::Data) return false;
  if (!receive()) {
    drop_client();
    return true;  // gone: stop, and serve() sees the end
  }
  // In all-stop mode a client sends nothing but Ctrl-C while the target runs.
  const bool interrupted = reader_.has_interrupt();
  while (reader_.next()) {
  }
  return interrupted;
}

void GdbStub::report_stop(int signal) {
  send_packet(with_code('S', signal));
}

void GdbStub::report_exit(int code) {
  send_packet(with_code('W', code));
}

void GdbStub::report_terminated(int signal) {
  send_packet(with_code('X', signal));
}

}  // namespace sim
