// The GDB stub through its socket, as a client sees it: breakpoints and
// stepping, memory accesses that stay inside the address space, input that
// cannot pile up, one client at a time, and a report whenever the run ends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "board/loader.hpp"
#include "core_fixture.hpp"
#include "sim_process.hpp"

namespace coretest {
namespace {

const std::string kUart = image("uart.elf");

// A GDB client's side of the remote protocol, enough to drive the stub.
class GdbClient {
 public:
  explicit GdbClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~GdbClient() { ::close(fd_); }
  bool connected() const { return ok_; }

  // Sends a packet and returns the reply's data ("" for an empty reply).
  std::string ask(const std::string& data) {
    send(data);
    return reply();
  }
  void send(const std::string& data) {
    unsigned sum = 0;
    for (char c : data) sum += static_cast<unsigned char>(c);
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
    send_raw("$" + data + tail);
  }
  void send_raw(const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(at, bytes.size());
  }
  // The next reply's data, skipping acks; "" if none comes within 10 s.
  std::string reply() {
    std::string in;
    char c;
    while (next_byte(c)) {
      if (in.empty() && c != '$') continue;
      in.push_back(c);
      if (in.size() >= 4 && in[in.size() - 3] == '#') break;
    }
    return in.size() >= 4 ? in.substr(1, in.size() - 4) : "";
  }
  // The next byte as it comes (acks included); 0 if none.
  char byte() {
    char c = 0;
    return next_byte(c) ? c : 0;
  }
  // Whether the stub closed the connection (within 10 s).
  bool closed_by_peer() {
    char c;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 10000) > 0 && ::recv(fd_, &c, 1, 0) <= 0;
  }

 private:
  bool next_byte(char& c) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 10000) > 0 && ::recv(fd_, &c, 1, 0) == 1;
  }

  int fd_;
  bool ok_ = false;
};

std::uint32_t le32_hex(const std::string& s) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | static_cast<std::uint32_t>(std::stoul(s.substr(2 * i, 2), nullptr, 16));
  return v;
}

std::vector<std::string> sim_args(const std::vector<std::string>& extra) {
  std::vector<std::string> args{"--gdb", "0", "--console", "none", "--fast"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(kUart);
  return args;
}

TEST(Gdb, StopsAtBreakpointsAndSteps) {
  SimProcess sim(sim_args({}));
  const int port = sim.gdb_port();
  ASSERT_GT(port, 0);
  const std::uint32_t main = sim::read_image(kUart).symbols.at("main");
  GdbClient gdb(port);
  ASSERT_TRUE(gdb.connected());
  EXPECT_EQ(gdb.ask("?"), "S05");
  std::string regs = gdb.ask("g");
  ASSERT_EQ(regs.size(), 16u * 8 + 8 * 24 + 8 + 8);
  EXPECT_EQ(le32_hex(regs.substr(15 * 8)), 0u) << "halted at the reset vector";
  EXPECT_EQ(le32_hex(regs.substr(regs.size() - 8)) & 0x1F, 0x13u) << "SVC mode";
  char bp[32];
  std::snprintf(bp, sizeof bp, "Z0,%x,4", main);
  EXPECT_EQ(gdb.ask(bp), "OK");
  EXPECT_EQ(gdb.ask("c"), "S05") << "stopped at the breakpoint";
  EXPECT_EQ(le32_hex(gdb.ask("pf")), main);
  bp[0] = 'z';
  EXPECT_EQ(gdb.ask(bp), "OK");
  EXPECT_EQ(gdb.ask("s"), "S05");
  EXPECT_EQ(le32_hex(gdb.ask("pf")), main + 4) << "one instruction";
  EXPECT_EQ(gdb.ask("M40001800,4:78563412"), "OK");
  EXPECT_EQ(gdb.ask("m40001800,4"), "78563412");
  EXPECT_EQ(gdb.ask("m00100000,4"), "E01") << "undecoded";
  gdb.send("k");
  EXPECT_EQ(sim.wait_exit(), 0);
}

TEST(Gdb, MemoryAccessesStayInsideTheAddressSpace) {
  SimProcess sim(sim_args({}));
  GdbClient gdb(sim.gdb_port());
  ASSERT_TRUE(gdb.connected());
  const std::string vectors = gdb.ask("m0,20");
  ASSERT_EQ(vectors.size(), 64u);
  struct Case {
    const char* packet;
    const char* reply;  // nullptr: see `hex_digits`
    std::size_t hex_digits;
  };
  const Case cases[] = {
      {"Mfffffffc,8:0000000000000000", "E01", 0},  // would wrap onto the reset vector
      {"Mffffffff,2:0000", "E01", 0},
      {"mfffffffc,8", nullptr, 8},              // what lies below 4 GB
      {"m40000000,ffffffff", nullptr, 0x3FFC},  // no more than a packet holds
      {"m0,100000000", "E01", 0},               // a length beyond 32 bits
      {"m100000000,4", "E01", 0},
      {"mzz,4", "E01", 0},
      {"m0", "E01", 0},
      {"M0,4:123", "E01", 0},
      {"M0,4:12345678ab", "E01", 0},
      {"pzz", "E01", 0},
      {"P0=12", "E01", 0},
      {"Gzz", "E01", 0},
      {"c1q", "E01", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packet);
    const std::string r = gdb.ask(c.packet);
    if (c.reply)
      EXPECT_EQ(r, c.reply);
    else
      EXPECT_EQ(r.size(), c.hex_digits);
  }
  EXPECT_EQ(gdb.ask("m0,20"), vectors) << "the vectors are untouched";
  EXPECT_EQ(le32_hex(gdb.ask("pf")), 0u) << "nor was the PC moved";
}

TEST(Gdb, WritingTheVectorsFillsInTheirChecksum) {
  SimProcess sim(sim_args({}));
  GdbClient gdb(sim.gdb_port());
  ASSERT_TRUE(gdb.connected());
  // As gdb's `load` does: the image's vectors, the checksum word left 0.
  EXPECT_EQ(gdb.ask("M4,8:feffffeafeffffea"), "OK");
  EXPECT_EQ(gdb.ask("M14,4:00000000"), "OK");
  const std::string v = gdb.ask("m0,20");
  ASSERT_EQ(v.size(), 64u);
  std::uint32_t sum = 0;
  for (int i = 0; i < 8; ++i) sum += le32_hex(v.substr(8 * i));
  EXPECT_EQ(sum, 0u);
  EXPECT_EQ(v.substr(8, 16), "feffffeafeffffea") << "what was written stays";
  EXPECT_NE(le32_hex(v.substr(5 * 8)), 0u);
}

TEST(Gdb, NoiseAndBadPacketsNeitherPileUpNorEndTheSession) {
  SimProcess sim(sim_args({}));
  GdbClient gdb(sim.gdb_port());
  ASSERT_TRUE(gdb.connected());
  EXPECT_EQ(gdb.ask("?"), "S05");
  const long rss_before = sim.rss_kb();
  gdb.send_raw(std::string(16 << 20, 'x'));  // bytes outside any packet
  EXPECT_EQ(gdb.ask("?"), "S05");
  EXPECT_LT(sim.rss_kb() - rss_before, 4096) << "16 MB of noise were not kept";
  gdb.send_raw("$?#00");
  EXPECT_EQ(gdb.byte(), '-') << "a wrong checksum is refused";
  gdb.send_raw("$" + std::string(1 << 20, 'm') + "#00");
  EXPECT_EQ(gdb.byte(), '-') << "so is a packet larger than the advertised size";
  EXPECT_EQ(gdb.ask("?"), "S05");
}

TEST(Gdb, ASecondClientIsRefusedWithAMessage) {
  SimProcess sim(sim_args({}));
  const int port = sim.gdb_port();
  GdbClient first(port);
  ASSERT_TRUE(first.connected());
  EXPECT_EQ(first.ask("?"), "S05");
  for (bool running : {false, true}) {
    SCOPED_TRACE(running ? "running" : "halted");
    if (running) first.send("c");
    GdbClient second(port);
    ASSERT_TRUE(second.connected());
    EXPECT_TRUE(second.closed_by_peer());
    EXPECT_NE(sim.err_line().find("refused a second client"), std::string::npos);
  }
  first.send_raw("\x03");
  EXPECT_EQ(first.reply(), "S02") << "the first client carries on";
}

TEST(Gdb, TheEndOfTheRunIsReported) {
  {
    SCOPED_TRACE("--stop-after");
    SimProcess sim(sim_args({"--stop-after", "0.02"}));
    GdbClient gdb(sim.gdb_port());
    EXPECT_EQ(gdb.ask("c"), "W00");
    EXPECT_EQ(sim.wait_exit(), 0);
  }
  for (bool running : {false, true}) {
    SCOPED_TRACE(running ? "SIGTERM while running" : "SIGTERM while halted");
    SimProcess sim(sim_args({}));
    GdbClient gdb(sim.gdb_port());
    EXPECT_EQ(gdb.ask("?"), "S05");
    if (running) gdb.send("c");
    ::kill(sim.pid(), SIGTERM);
    EXPECT_EQ(gdb.reply(), "X0f");
    EXPECT_EQ(sim.wait_exit(), 128 + SIGTERM);
  }
  {
    SCOPED_TRACE("SIGTERM while waiting for a client");
    SimProcess sim(sim_args({}));
    EXPECT_GT(sim.gdb_port(), 0);
    ::kill(sim.pid(), SIGTERM);
    EXPECT_EQ(sim.wait_exit(), 128 + SIGTERM);
  }
}

TEST(Gdb, AClientLeavingWithRepliesUnreadEndsOnlyItsSession) {
  SimProcess sim(sim_args({"--stop-after", "0.02"}));
  {
    GdbClient gdb(sim.gdb_port());
    ASSERT_TRUE(gdb.connected());
    std::string burst;
    for (int i = 0; i < 40; ++i) burst += "$m40000000,1000#de";  // 8 KB replies, never read
    gdb.send_raw(burst);
  }
  EXPECT_EQ(sim.wait_exit(), 0) << "not killed by SIGPIPE";
}

// A guest that jumped to 0xFFFFFFFC (the reset vector loading erased flash)
// is still stopped by Ctrl-C.
TEST(Gdb, CtrlCStopsAGuestAtTheTopOfMemory) {
  const std::string bin = ::testing::TempDir() + "gdb_top_of_memory.bin";
  std::ofstream(bin, std::ios::binary) << std::string("\x18\xf0\x9f\xe5", 4);
  SimProcess sim({"--gdb", "0", "--console", "none", "--fast", bin});
  GdbClient gdb(sim.gdb_port());
  ASSERT_TRUE(gdb.connected());
  gdb.send("c");
  ::usleep(200000);
  gdb.send_raw("\x03");
  EXPECT_EQ(gdb.reply(), "S02");
  gdb.send("k");
  EXPECT_EQ(sim.wait_exit(), 0);
}

}  // namespace
}  // namespace coretest
