/*
 * Carries the protocol over one client socket, with a second, listening socket for newcomers.
 * serve() takes frames from reader_, passes packets to gdb::handle and queues the answers in out_,
 * which flush() writes before the stub waits for input or returns control to the caller. While the
 * target runs, the caller uses poll() instead, then reports the stop and calls serve() again. An
 * fd_ of -1 means that no client is attached, and the session functions rely on it.
 */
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

// Two hex digits at least, as stop replies need: 'S' and 5 give "S05".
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
    // The text is taken before close(), which may change errno.
    const std::string why = std::strerror(errno);
    ::close(listen_fd_);
    throw std::runtime_error("cannot listen on port " + std::to_string(port) + ": " + why);
  }
  // Accepting never blocks: a client that connected and vanished is no reason to hang.
  ::fcntl(listen_fd_, F_SETFL, ::fcntl(listen_fd_, F_GETFL) | O_NONBLOCK);
  // With port 0 the system picks the port, so the real number is read back from the socket.
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

GdbStub::~GdbStub() {
  close_client();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

bool GdbStub::accept_client() {
  // The listening socket does not block, so each round tries to accept, asks the stop check, then
  // sleeps in poll() until a client comes or the slice ends.
  while (!accept_waiting_client()) {
    if (stop_ && stop_()) return false;
    pollfd p{listen_fd_, POLLIN, 0};
    ::poll(&p, 1, kWaitSliceMs);
  }
  return true;
}

bool GdbStub::accept_waiting_client() {
  fd_ = ::accept(listen_fd_, nullptr, nullptr);
  if (fd_ < 0) return false;
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A new reader drops any half packet or untaken frames of the previous client.
  reader_ = gdb::PacketReader{};
  return true;
}

void GdbStub::close_client() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  out_.clear();
}

// Does nothing without a client, so a session that flush() has already ended is not ended twice
// and client_left() runs once per session.
void GdbStub::end_session() {
  if (fd_ < 0) return;
  close_client();
  target_.client_left();
  std::fprintf(stderr, "lpc2103-sim: GDB client left; waiting for GDB on 127.0.0.1:%d\n", port_);
}

void GdbStub::refuse_other_clients() {
  // Empties the whole queue of waiting connections; accept() fails at once when none is left.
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
  // A signal makes poll() return -1, which counts as Nothing, so the caller gets back to its loop
  // and the stop check.
  if (::poll(p, 2, timeout_ms) <= 0) return Wait::Nothing;
  if (p[1].revents & POLLIN) refuse_other_clients();
  // Any event counts, not only POLLIN: a hang-up or error must reach receive(), whose read then
  // finds the end of the connection.
  return p[0].revents ? Wait::Data : Wait::Nothing;
}

bool GdbStub::receive() {
  char buf[1024];
  const ssize_t n = ::read(fd_, buf, sizeof buf);
  if (n > 0) {
    reader_.feed(buf, static_cast<std::size_t>(n));
    return true;
  }
  // Zero bytes means the client closed its side; an interrupted or would-block read leaves the
  // session open.
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

void GdbStub::send_raw(const std::string& bytes) {
  if (fd_ >= 0) out_ += bytes;
}

// What the answers queued since the last flush hold, in one write: a burst
// of pipelined requests costs a write per read, not two per request.
void GdbStub::flush() {
  const char* p = out_.data();
  std::size_t left = out_.size();
  while (left > 0 && fd_ >= 0) {
    const ssize_t w = ::send(fd_, p, left, MSG_NOSIGNAL);
    // An interrupted send is retried unless a stop is requested; otherwise a client that does not
    // read could hold the simulator here.
    if (w < 0 && errno == EINTR && !(stop_ && stop_())) continue;
    if (w <= 0) {
      out_.clear();
      end_session();  // gone (or not reading while we are asked to stop)
      return;
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  out_.clear();
}

void GdbStub::send_packet(const std::string& data) {
  send_raw(gdb::encode(data));
}

// "O" and the text in hex, in as many packets as it needs.
void GdbStub::send_output(const std::string& text) {
  // The 'O' takes one character and each byte two: 8191 bytes make 16383 characters, within the
  // 16384 of kMaxPacket.
  constexpr std::size_t kPerPacket = (gdb::kMaxPacket - 1) / 2;
  for (std::size_t at = 0; at < text.size(); at += kPerPacket)
    send_packet("O" + gdb::to_hex(text.substr(at, kPerPacket)));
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
      send_output(r.output);
      if (r.send) send_packet(r.data);
      // The cases below can return, so the ack and reply must go out first; with Stay they wait to
      // be sent together with later answers.
      if (r.then != gdb::Reply::Then::Stay) flush();
      switch (r.then) {
        case gdb::Reply::Then::Stay: break;
        // Frames behind the continue stay in reader_, where poll() sees them and reports an
        // interrupt.
        case gdb::Reply::Then::Continue: return Action::Continue;
        case gdb::Reply::Then::Detach: end_session(); return Action::Detach;
        case gdb::Reply::Then::Kill: return Action::Kill;
      }
    }
    flush();  // every frame that had arrived is answered
    // Reached after flush() or the receive() below has ended the session.
    if (fd_ < 0) return Action::Detach;
    switch (wait_for_data(kWaitSliceMs)) {
      case Wait::Stopped: return Action::Stopped;
      case Wait::Nothing: break;
      case Wait::Data:
        if (!receive()) end_session();
        break;
    }
  }
}

GdbStub::Event GdbStub::poll() {
  if (fd_ < 0) return accept_waiting_client() ? Event::Attached : Event::None;
  // New bytes are read only when the reader has parsed all earlier ones. This wait has a zero
  // timeout and also turns away other clients.
  if (reader_.wants_input() && wait_for_data(0) == Wait::Data && !receive()) {
    end_session();
    return Event::None;
  }
  const gdb::Frame* f = reader_.peek();
  if (!f) return Event::None;
  // Only the Ctrl-C is consumed; a packet stays queued for serve() to answer after the stop
  // report.
  if (f->kind == gdb::Frame::Kind::Interrupt) reader_.next();
  return Event::Interrupt;
}

void GdbStub::report_stop(int signal) {
  send_packet(with_code('S', signal));
  flush();
}

void GdbStub::report_exit(int code) {
  send_packet(with_code('W', code));
  flush();
}

void GdbStub::report_terminated(int signal) {
  send_packet(with_code('X', signal));
  flush();
}

}  // namespace sim
