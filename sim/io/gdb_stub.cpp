#include "io/gdb_stub.hpp"

#include <arpa/inet.h>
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

constexpr char kHex[] = "0123456789abcdef";
constexpr unsigned kCpsrIndex = 25;  // in the classic ARM register numbering

void put_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    const auto b = static_cast<std::uint8_t>(v >> (8 * i));
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
}

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool hex_bytes(const std::string& s, std::vector<std::uint8_t>& out) {
  if (s.size() % 2) return false;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    const int hi = nibble(s[i]), lo = nibble(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return true;
}

std::uint32_t le32_of(const std::string& s) {
  std::vector<std::uint8_t> b;
  if (s.size() < 8 || !hex_bytes(s.substr(0, 8), b)) return 0;
  return static_cast<std::uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24);
}

std::uint32_t hex_number(const std::string& s) {
  return static_cast<std::uint32_t>(std::strtoul(s.c_str(), nullptr, 16));
}

// "addr,len" -> both; false if malformed.
bool addr_len(const std::string& s, std::uint32_t& addr, std::size_t& len) {
  const auto comma = s.find(',');
  if (comma == std::string::npos) return false;
  addr = hex_number(s.substr(0, comma));
  len = hex_number(s.substr(comma + 1));
  return true;
}

}  // namespace

GdbStub::GdbStub(GdbTarget& target, int port) : target_(target) {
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
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

GdbStub::~GdbStub() {
  if (fd_ >= 0) ::close(fd_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void GdbStub::accept_client() {
  fd_ = ::accept(listen_fd_, nullptr, nullptr);
  if (fd_ < 0) throw std::runtime_error(std::string("accept: ") + std::strerror(errno));
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool GdbStub::read_packet(std::string& packet) {
  for (;;) {
    // A complete "$data#xx" in what arrived?
    const auto start = pending_.find('$');
    if (start != std::string::npos) {
      const auto hash = pending_.find('#', start);
      if (hash != std::string::npos && hash + 2 < pending_.size()) {
        packet = pending_.substr(start + 1, hash - start - 1);
        pending_.erase(0, hash + 3);
        const char ack = '+';
        if (::write(fd_, &ack, 1) < 0) return false;
        return true;
      }
    }
    char buf[1024];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

void GdbStub::send_packet(const std::string& data) {
  unsigned sum = 0;
  for (char c : data) sum += static_cast<unsigned char>(c);
  std::string out = "$" + data + "#";
  out.push_back(kHex[(sum >> 4) & 15]);
  out.push_back(kHex[sum & 15]);
  const char* p = out.data();
  std::size_t left = out.size();
  while (left > 0) {
    const ssize_t w = ::write(fd_, p, left);
    if (w <= 0) return;
    p += w;
    left -= static_cast<std::size_t>(w);
  }
}

std::string GdbStub::read_registers() {
  std::string out;
  for (unsigned r = 0; r < 16; ++r) put_le32(out, target_.reg(r));
  out.append(8 * 24, '0');  // f0-f7: no FPA on this core
  out.append(8, '0');       // fps
  put_le32(out, target_.reg(16));
  return out;
}

std::string GdbStub::handle(const std::string& p, Action& action, bool& resume) {
  if (p.empty()) return "";
  const std::string arg = p.substr(1);
  switch (p[0]) {
    case '?': return "S05";
    case 'g': return read_registers();
    case 'G': {
      for (unsigned r = 0; r < 16 && arg.size() >= 8 * (r + 1); ++r)
        target_.set_reg(r, le32_of(arg.substr(8 * r)));
      const std::size_t cpsr_at = 16 * 8 + 8 * 24 + 8;
      if (arg.size() >= cpsr_at + 8) target_.set_reg(16, le32_of(arg.substr(cpsr_at)));
      return "OK";
    }
    case 'p': {
      const unsigned n = hex_number(arg);
      std::string out;
      if (n < 16)
        put_le32(out, target_.reg(n));
      else if (n == kCpsrIndex)
        put_le32(out, target_.reg(16));
      else if (n < 24)
        out.assign(24, '0');
      else
        out.assign(8, '0');
      return out;
    }
    case 'P': {
      const auto eq = arg.find('=');
      if (eq == std::string::npos) return "E01";
      const unsigned n = hex_number(arg.substr(0, eq));
      const std::uint32_t v = le32_of(arg.substr(eq + 1));
      if (n < 16)
        target_.set_reg(n, v);
      else if (n == kCpsrIndex)
        target_.set_reg(16, v);
      return "OK";
    }
    case 'm': {
      std::uint32_t addr;
      std::size_t len;
      std::vector<std::uint8_t> bytes;
      if (!addr_len(arg, addr, len) || !target_.read_memory(addr, len, bytes)) return "E01";
      std::string out;
      for (auto b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
      }
      return out;
    }
    case 'M': {
      const auto colon = arg.find(':');
      std::uint32_t addr;
      std::size_t len;
      std::vector<std::uint8_t> bytes;
      if (colon == std::string::npos || !addr_len(arg.substr(0, colon), addr, len) ||
          !hex_bytes(arg.substr(colon + 1), bytes) || bytes.size() != len ||
          !target_.write_memory(addr, bytes))
        return "E01";
      return "OK";
    }
    case 'c':
      if (!arg.empty()) target_.set_reg(15, hex_number(arg));
      resume = true;
      action = Action::Continue;
      return "";
    case 's':
      if (!arg.empty()) target_.set_reg(15, hex_number(arg));
      target_.step();
      return "S05";
    case 'Z':
    case 'z': {
      if (arg.size() < 2 || (arg[0] != '0' && arg[0] != '1')) return "";
      std::uint32_t addr;
      std::size_t kind;
      if (!addr_len(arg.substr(2), addr, kind)) return "E01";
      target_.set_breakpoint(addr, p[0] == 'Z');
      return "OK";
    }
    case 'D':
      resume = true;
      action = Action::Detach;
      return "OK";
    case 'k':
      resume = true;
      action = Action::Kill;
      return "";
    case 'H': return "OK";
    case 'T': return "OK";
    case 'q':
      if (p.rfind("qSupported", 0) == 0) return "PacketSize=4000";
      if (p == "qAttached") return "1";
      if (p == "qC") return "QC1";
      if (p == "qfThreadInfo") return "m1";
      if (p == "qsThreadInfo") return "l";
      return "";
    default: return "";
  }
}

GdbStub::Action GdbStub::serve() {
  std::string packet;
  while (read_packet(packet)) {
    Action action = Action::Continue;
    bool resume = false;
    const std::string reply = handle(packet, action, resume);
    if (!resume || action != Action::Continue) {
      if (action != Action::Kill) send_packet(reply);
    }
    if (resume) return action;
  }
  return Action::Detach;
}

bool GdbStub::interrupt_requested() {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char buf[256];
  const ssize_t n = ::read(fd_, buf, sizeof buf);
  if (n <= 0) return true;  // gone: stop and let serve() see the end
  for (ssize_t i = 0; i < n; ++i)
    if (buf[i] == 0x03) return true;
  pending_.append(buf, static_cast<std::size_t>(n));
  return false;
}

void GdbStub::report_stop(int signal) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "S%02x", signal & 0xFF);
  send_packet(buf);
}

}  // namespace sim
