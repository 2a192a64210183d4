// The GDB stub through its socket, as a client sees it: breakpoints and
// stepping, memory accesses that stay inside the address space, input that
// cannot pile up, one client at a time, and a report whenever the run ends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../../support/command.hpp"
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
    const int one = 1;  // small writes leave as they are written
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~GdbClient() { ::close(fd_); }
  bool connected() const { return ok_; }

  // Sends a packet and returns the reply's data ("" for an empty reply).
  std::string ask(const std::string& data) {
    send(data);
    return reply();
  }
  void send(const std::string& data) { send_raw(framed(data)); }
  static std::string framed(const std::string& data) {
    unsigned sum = 0;
    for (char c : data) sum += static_cast<unsigned char>(c);
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
    return "$" + data + tail;
  }
  // Sends `bytes` in writes of at most `chunk` bytes each (0: one write).
  void send_raw(const std::string& bytes, std::size_t chunk = 0) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      const std::size_t want = chunk ? std::min(chunk, bytes.size() - at) : bytes.size() - at;
      const ssize_t n = ::send(fd_, bytes.data() + at, want, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(at, bytes.size());
  }
  // The next `n` answers: a reply's data, or "-" for a refused packet; fewer
  // if the stub falls silent for 10 s.
  std::vector<std::string> answers(std::size_t n) {
    std::vector<std::string> got;
    std::string in;
    char c;
    while (got.size() < n && next_byte(c)) {
      if (in.empty() && c == '-') got.push_back("-");
      if (in.empty() && c != '$') continue;
      in.push_back(c);
      if (in.size() >= 4 && in[in.size() - 3] == '#') {
        got.push_back(in.substr(1, in.size() - 4));
        in.clear();
      }
    }
    return got;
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
    if (at_ == in_.size()) {
      in_.resize(4096);
      at_ = 0;
      pollfd p{fd_, POLLIN, 0};
      const ssize_t n = ::poll(&p, 1, 10000) > 0 ? ::recv(fd_, in_.data(), in_.size(), 0) : 0;
      in_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      if (in_.empty()) return false;
    }
    c = in_[at_++];
    return true;
  }

  int fd_;
  bool ok_ = false;
  std::string in_;  // received, not yet taken from at_ on
  std::size_t at_ = 0;
};

std::uint32_t le32_hex(const std::string& s) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | static_cast<std::uint32_t>(std::stoul(s.substr(2 * i, 2), nullptr, 16));
  return v;
}

std::string hex_of(const std::string& text) {
  std::string out;
  char hex[4];
  for (unsigned char c : text) {
    std::snprintf(hex, sizeof hex, "%02x", c);
    out += hex;
  }
  return out;
}

std::string text_of(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// What `monitor CMD` prints, and the final reply after it.
struct MonitorAnswer {
  std::string printed, reply;
};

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

// The sum is over flash, whatever MEMMAP maps at 0 while gdb writes
// (01 flash, 10 RAM, 00 the boot block): the boot loader checks flash.
TEST(Gdb, WritingTheVectorsFillsInTheirChecksum) {
  for (const char* memmap : {"01000000", "02000000", "00000000"}) {
    SCOPED_TRACE(memmap);
    SimProcess sim(sim_args({}));
    GdbClient gdb(sim.gdb_port());
    ASSERT_TRUE(gdb.connected());
    EXPECT_EQ(gdb.ask(std::string("Me01fc040,4:") + memmap), "OK");
    // As gdb's `load` does: the image's vectors, the checksum word left 0.
    EXPECT_EQ(gdb.ask("M4,8:feffffeafeffffea"), "OK");
    EXPECT_EQ(gdb.ask("M14,4:00000000"), "OK");
    EXPECT_EQ(gdb.ask("Me01fc040,4:01000000"), "OK") << "flash at 0 again";
    const std::string v = gdb.ask("m0,20");
    ASSERT_EQ(v.size(), 64u);
    std::uint32_t sum = 0;
    for (int i = 0; i < 8; ++i) sum += le32_hex(v.substr(8 * i));
    EXPECT_EQ(sum, 0u);
    EXPECT_EQ(v.substr(8, 16), "feffffeafeffffea") << "what was written stays";
    EXPECT_NE(le32_hex(v.substr(5 * 8)), 0u);
  }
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

// Thousands of requests sent back to back, in writes of any size and with
// packets too long for the stub among them, are answered one by one in order.
TEST(Gdb, PipelinedRequestsAreAllAnsweredInOrder) {
  SimProcess sim(sim_args({}));
  GdbClient gdb(sim.gdb_port());
  ASSERT_TRUE(gdb.connected());
  char hex[4];
  std::string pattern;
  for (int i = 0; i < 256; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", i);
    pattern += hex;
  }
  ASSERT_EQ(gdb.ask("M40000000,100:" + pattern), "OK");
  const std::string regs = gdb.ask("g");
  const std::string too_long = "M40000000,2000:" + std::string(0x4000, '5');
  constexpr int kRequests = 16384;
  std::string burst;
  std::vector<std::string> expected;
  for (int i = 0; i < kRequests; ++i) {
    if (i % 4000 == 1999) {
      burst += GdbClient::framed(too_long);
      expected.push_back("-");
    } else if (i % 4 == 3) {
      burst += GdbClient::framed("g");
      expected.push_back(regs);
    } else {
      std::snprintf(hex, sizeof hex, "%02x", i & 0xFF);
      char m[24];
      std::snprintf(m, sizeof m, "m%x,1", 0x40000000 + (i & 0xFF));
      burst += GdbClient::framed(m);
      expected.push_back(hex);
    }
  }
  for (std::size_t chunk : {std::size_t{0}, std::size_t{3}, std::size_t{1500}}) {
    SCOPED_TRACE("writes of " + std::to_string(chunk) + " bytes (0: all at once)");
    std::thread writer([&] { gdb.send_raw(burst, chunk); });
    const std::vector<std::string> got = gdb.answers(expected.size());
    writer.join();
    EXPECT_EQ(got.size(), expected.size());
    std::size_t first_wrong = 0;
    while (first_wrong < got.size() && got[first_wrong] == expected[first_wrong]) ++first_wrong;
    EXPECT_EQ(first_wrong, got.size()) << "answer " << first_wrong << " out of order";
  }
  EXPECT_EQ(gdb.ask("?"), "S05");
}

MonitorAnswer monitor(GdbClient& gdb, const std::string& command) {
  gdb.send("qRcmd," + hex_of(command));
  MonitorAnswer a;
  for (std::string r = gdb.reply(); !r.empty(); r = gdb.reply()) {
    if (r[0] != 'O' || r == "OK") {
      a.reply = r;
      break;
    }
    a.printed += text_of(r.substr(1));
  }
  return a;
}

// GDB sends nothing but Ctrl-C while an all-stop target runs; a packet that
// comes anyway stops the board as Ctrl-C would and is answered after that.
TEST(Gdb, APacketWhileRunningStopsTheBoardAndIsAnswered) {
  SimProcess sim(sim_args({}));
  GdbClient gdb(sim.gdb_port());
  ASSERT_TRUE(gdb.connected());
  ASSERT_EQ(gdb.ask("M40001800,4:78563412"), "OK");
  gdb.send("c");
  ::usleep(20000);  // running flat out: thousands of slices
  gdb.send("m40001800,4");
  EXPECT_EQ(gdb.reply(), "S02");
  EXPECT_EQ(gdb.reply(), "78563412");
  EXPECT_EQ(gdb.ask("?"), "S05");
}

// A client that leaves (either way) lets the board run on without its
// breakpoints, and the next client attaches to the same run, halting it.
TEST(Gdb, AnotherClientAttachesToTheSameRunAfterOneLeaves) {
  const std::uint32_t main = sim::read_image(kUart).symbols.at("main");
  char bp[32];
  std::snprintf(bp, sizeof bp, "Z0,%x,4", main);
  for (bool detach : {true, false}) {
    SCOPED_TRACE(detach ? "detached" : "connection closed");
    SimProcess sim(sim_args({}));
    const int port = sim.gdb_port();
    {
      GdbClient first(port);
      ASSERT_TRUE(first.connected());
      EXPECT_EQ(le32_hex(first.ask("pf")), 0u);
      EXPECT_EQ(first.ask(bp), "OK") << "left set: the next client must not meet it";
      if (detach) {
        EXPECT_EQ(first.ask("D"), "OK");
      }
    }
    EXPECT_NE(sim.err_line().find("GDB client left; waiting for GDB on"), std::string::npos);
    ::usleep(50000);  // flat out, far past main
    GdbClient second(port);
    ASSERT_TRUE(second.connected());
    EXPECT_EQ(second.ask("?"), "S05");
    const std::uint32_t pc = le32_hex(second.ask("pf"));
    EXPECT_GE(pc, main) << "the board ran on to the echo loop";
    second.send("c");
    ::usleep(20000);
    second.send_raw("\x03");
    EXPECT_EQ(second.reply(), "S02") << "not stopped by the first client's breakpoint";
    second.send("k");
    EXPECT_EQ(sim.wait_exit(), 0);
  }
}

// monitor reset: as the reset pin, with the core held for GDB at the reset
// vector; flash and RAM kept, peripherals (PINSEL0 here) back to reset.
TEST(Gdb, MonitorCommandsListAndResetTheBoard) {
  const std::uint32_t main = sim::read_image(kUart).symbols.at("main");
  char bp[32];
  std::snprintf(bp, sizeof bp, "Z0,%x,4", main);
  SimProcess sim(sim_args({}));
  GdbClient gdb(sim.gdb_port());
  ASSERT_TRUE(gdb.connected());
  const MonitorAnswer help = monitor(gdb, "help");
  EXPECT_EQ(help.reply, "OK");
  for (const char* name : {"help", "reset"})
    EXPECT_NE(help.printed.find(std::string("  ") + name + " "), std::string::npos) << name;
  const std::string flash = gdb.ask("m0,100");
  ASSERT_EQ(gdb.ask(bp), "OK");
  ASSERT_EQ(gdb.ask("c"), "S05");
  ASSERT_EQ(gdb.ask("me002c000,4"), "05000000") << "PINSEL0 set by the program";
  ASSERT_EQ(gdb.ask("M40001800,4:78563412"), "OK");
  const MonitorAnswer reset = monitor(gdb, " reset ");
  EXPECT_EQ(reset.reply, "OK");
  EXPECT_NE(reset.printed.find("halted at the reset vector"), std::string::npos) << reset.printed;
  EXPECT_EQ(le32_hex(gdb.ask("pf")), 0u);
  EXPECT_EQ(le32_hex(gdb.ask("p19")), 0xD3u) << "SVC mode, IRQ and FIQ masked";
  EXPECT_EQ(gdb.ask("me002c000,4"), "00000000") << "PINSEL0 at its reset value";
  EXPECT_EQ(gdb.ask("m40001800,4"), "78563412") << "RAM kept";
  EXPECT_EQ(gdb.ask("m0,100"), flash) << "flash kept";
  EXPECT_EQ(gdb.ask("c"), "S05") << "runs from the reset vector to the breakpoint again";
  EXPECT_EQ(le32_hex(gdb.ask("pf")), main);
  EXPECT_NE(monitor(gdb, "frobnicate").printed.find("unknown monitor command 'frobnicate'"),
            std::string::npos);
  EXPECT_EQ(gdb.ask("qRcmd,7"), "E01") << "not hex";
}

// The memory map GDB reads: flash, RAM, boot ROM and every peripheral block
// the simulator decodes, each readable at both ends; nothing undecoded.
TEST(Gdb, TheMemoryMapNamesWhatCanBeRead) {
  SimProcess sim(sim_args({}));
  GdbClient gdb(sim.gdb_port());
  ASSERT_TRUE(gdb.connected());
  EXPECT_NE(gdb.ask("qSupported:multiprocess+").find(";qXfer:memory-map:read+"), std::string::npos);
  std::string xml;
  for (;;) {  // in small parts, as a client with a small buffer asks
    char ask[64];
    std::snprintf(ask, sizeof ask, "qXfer:memory-map:read::%zx,40", xml.size());
    const std::string part = gdb.ask(ask);
    ASSERT_FALSE(part.empty());
    ASSERT_TRUE(part[0] == 'm' || part[0] == 'l') << part;
    xml += part.substr(1);
    if (part[0] == 'l') break;
  }
  for (const char* region : {"<memory type=\"flash\" start=\"0x0\" length=\"0x8000\">\n"
                             "    <property name=\"blocksize\">0x1000</property>",
                             "<memory type=\"ram\" start=\"0x40000000\" length=\"0x2000\"/>",
                             "<memory type=\"rom\" start=\"0x7fffe000\" length=\"0x2000\"/>",
                             "<memory type=\"ram\" start=\"0xfffff000\" length=\"0x1000\"/>"})
    EXPECT_NE(xml.find(region), std::string::npos) << region << "\nin\n" << xml;
  const std::regex memory("start=\"0x([0-9a-f]+)\" length=\"0x([0-9a-f]+)\"");
  constexpr std::uint64_t kU0lsr = 0xE000C014;
  std::uint64_t regions = 0, below = 0;
  bool uart0 = false;
  for (std::sregex_iterator it(xml.begin(), xml.end(), memory), end; it != end; ++it, ++regions) {
    const std::uint64_t start = std::stoull((*it)[1], nullptr, 16);
    const std::uint64_t length = std::stoull((*it)[2], nullptr, 16);
    EXPECT_GE(start, below) << "ascending and apart";
    below = start + length;
    uart0 |= kU0lsr >= start && kU0lsr < below;
    char m[32];
    for (std::uint64_t at : {start, start + length - 4}) {
      std::snprintf(m, sizeof m, "m%llx,4", static_cast<unsigned long long>(at));
      EXPECT_EQ(gdb.ask(m).size(), 8u) << m;
    }
  }
  EXPECT_GE(regions, 5u);
  EXPECT_TRUE(uart0) << "the peripherals are in it";
  EXPECT_EQ(xml.find("start=\"0x100000\""), std::string::npos);
  EXPECT_EQ(gdb.ask("qXfer:memory-map:read::10000,40"), "l") << "past the end";
  EXPECT_EQ(gdb.ask("qXfer:memory-map:read::zz,40"), "E01");
}

// GDB's flash commands, as its `load` sends them: erase whole 4 KB blocks,
// write binary data (escapes undone), vectors' checksum filled in.
TEST(Gdb, FlashCommandsEraseAndProgramTheFlash) {
  SimProcess sim(sim_args({}));
  GdbClient gdb(sim.gdb_port());
  ASSERT_TRUE(gdb.connected());
  EXPECT_EQ(gdb.ask("vFlashErase:1000,1000"), "OK");
  EXPECT_EQ(gdb.ask("m0ffc,8"), gdb.ask("m0ffc,4") + "ffffffff") << "just the block asked";
  EXPECT_EQ(gdb.ask("m1ffc,4"), "ffffffff");
  EXPECT_EQ(gdb.ask("vFlashErase:0,1000"), "OK");
  EXPECT_EQ(gdb.ask("m0,20"), std::string(64, 'f'))
      << "the checksum is not filled into erased flash";
  // b 0x20 and seven words of bytes the protocol escapes: '}', '#', '$', '*'.
  std::string vectors("\x06\x00\x00\xea", 4);
  for (int i = 0; i < 7; ++i) vectors += "}#$*";
  std::string escaped;
  for (char c : vectors) {
    if (c == '}' || c == '#' || c == '$' || c == '*') {
      escaped += '}';
      c ^= 0x20;
    }
    escaped += c;
  }
  EXPECT_EQ(gdb.ask("vFlashWrite:0:" + escaped), "OK");
  EXPECT_EQ(gdb.ask("vFlashDone"), "OK");
  const std::string v = gdb.ask("m0,20");
  ASSERT_EQ(v.size(), 64u);
  EXPECT_EQ(v.substr(0, 40), "060000ea" + hex_of("}#$*}#$*}#$*}#$*"));
  std::uint32_t sum = 0;
  for (int i = 0; i < 8; ++i) sum += le32_hex(v.substr(8 * i));
  EXPECT_EQ(sum, 0u) << "the checksum word filled in";
  for (const char* refused : {"vFlashErase:8000,1000", "vFlashErase:7000,2000",
                              "vFlashWrite:40000000:ab", "vFlashWrite:7fff:ab}", "vFlashErase:x,1"})
    EXPECT_EQ(gdb.ask(refused), "E01") << refused;
}

// Real GDB: attach, read, detach; attach again to the same run and read.
TEST(Gdb, GdbMultiarchReattachesToTheSameRun) {
  if (testsupport::run("command -v gdb-multiarch").status != 0)
    GTEST_SKIP() << "gdb-multiarch is not installed (scripts/deps.sh installs it)";
  SimProcess sim(sim_args({}));
  const std::string target = "-ex 'target remote :" + std::to_string(sim.gdb_port()) + "' ";
  const std::string gdb = "timeout 60 gdb-multiarch -nx -batch " + target;
  const testsupport::Result first =
      testsupport::run(gdb + "-ex 'p/x $pc' -ex 'info mem' -ex load -ex 'monitor help' " +
                       "-ex 'p/x $cpsr' -ex detach " + kUart);
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_NE(first.out.find("$1 = 0x0\n"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("flash blocksize 0x1000"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("Loading section .text"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("  reset - "), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("$2 = 0xd3\n"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("detached"), std::string::npos) << first.out;
  const testsupport::Result second = testsupport::run(
      gdb + "-ex 'p/x $pc' -ex 'monitor reset' -ex 'maintenance flush register-cache' " +
      "-ex 'p/x $pc' -ex kill " + kUart);
  EXPECT_EQ(second.status, 0) << second.out;
  std::smatch pc;
  ASSERT_TRUE(std::regex_search(second.out, pc, std::regex("\\$1 = 0x([0-9a-f]+)\n")))
      << second.out;
  EXPECT_NE(pc[1], "0") << "the board ran on between the sessions";
  EXPECT_NE(second.out.find("halted at the reset vector"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("$2 = 0x0\n"), std::string::npos) << second.out;
  EXPECT_EQ(sim.wait_exit(), 0);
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
  ::usleep(20000);  // flat out in the abort loop by then
  gdb.send_raw("\x03");
  EXPECT_EQ(gdb.reply(), "S02");
  gdb.send("k");
  EXPECT_EQ(sim.wait_exit(), 0);
}

}  // namespace
}  // namespace coretest
