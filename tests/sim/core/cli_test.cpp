// The lpc2103-sim command line, run as a user runs it: exact console bytes on
// stdout, typed input paced from 10 ms on, simulated stop time, and exit code
// 2 with one line on stderr for every kind of bad input.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/loader.hpp"
#include "core_fixture.hpp"

namespace coretest {
namespace {

struct Result {
  int code;
  std::string out, err;
};

std::string read_fd(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
  return s;
}

// Runs the simulator with `args`, `input` on stdin; collects both streams.
Result run(const std::vector<std::string>& args, const std::string& input = "") {
  int in[2], out[2], err[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    std::vector<char*> argv{const_cast<char*>(SIM_EXECUTABLE)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(SIM_EXECUTABLE, argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (!input.empty()) {
    EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  }
  ::close(in[1]);
  Result r;
  r.out = read_fd(out[0]);
  r.err = read_fd(err[0]);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

const std::string kUart = image("uart.elf");

TEST(Cli, StdoutCarriesExactlyTheConsoleBytes) {
  const Result r = run({"--stop-after", "0.05", kUart});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "hello\n") << "a pipe gets the bare line feed";
  EXPECT_EQ(r.err, "");
}

TEST(Cli, InputIsTypedFromTenMillisecondsOnePerCharacterTime) {
  // 19531 baud: 512 us per byte. 'a' completes at 10.512 ms and its echo
  // 512 us later; 'b' completes at 11.024 ms, its echo at about 11.54 ms.
  struct Case {
    const char* stop;
    const char* out;
  };
  for (const Case c :
       {Case{"0.0100", "hello\n"}, Case{"0.0110", "hello\n"}, Case{"0.0112", "hello\na"},
        Case{"0.0116", "hello\nab"}, Case{"0.05", "hello\nab\nbye\n"}}) {
    SCOPED_TRACE(c.stop);
    const Result r = run({"--input", "ab\\x0aq", "--stop-after", c.stop, kUart});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(Cli, StdinReachesTheConsole) {
  const Result r = run({"--stop-after", "0.05", kUart}, "xy");
  EXPECT_EQ(r.out, "hello\nxy");
}

TEST(Cli, ConsoleNoneSendsNothing) {
  const Result r = run({"--console", "none", "--stop-after", "0.05", kUart});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
}

TEST(Cli, ConsolePtyNamesItsDevice) {
  const Result r = run({"--console", "pty", "--fast", "--stop-after", "0.01", kUart});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.err.find("console on /dev/"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(Cli, VcdRecordsTheTracedPins) {
  const std::string vcd = ::testing::TempDir() + "uart.vcd";
  const Result r = run({"--vcd", vcd, "--trace", "P0.0,P0.1", "--stop-after", "0.02", kUart});
  EXPECT_EQ(r.code, 0) << r.err;
  std::ifstream in(vcd);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_NE(s.str().find("$var"), std::string::npos);
  EXPECT_GT(s.str().size(), 200u) << "TXD0 toggled for hello";
}

TEST(Cli, InformationalOptionsExitZero) {
  EXPECT_NE(run({"--help"}).out.find("usage: lpc2103-sim"), std::string::npos);
  EXPECT_EQ(run({"--help"}).code, 0);
  EXPECT_EQ(run({"--version"}).code, 0);
  const Result parts = run({"--attach", "help"});
  EXPECT_EQ(parts.code, 0);
  EXPECT_NE(parts.out.find("compass"), std::string::npos);
}

// --isp is the ISP button held at reset: the image stays in flash unstarted
// while the boot loader waits, and without an image the board boots blank.
TEST(Cli, IspKeepsTheImageFromStartingAndNeedsNoImage) {
  const Result held = run({"--isp", "--stop-after", "0.05", kUart});
  EXPECT_EQ(held.code, 0);
  EXPECT_EQ(held.out, "") << "the loader says nothing before '?'";
  const Result blank = run({"--isp", "--stop-after", "0.05"});
  EXPECT_EQ(blank.code, 0) << blank.err;
  EXPECT_EQ(blank.out, "");
  const Result answered = run({"--isp", "--input", "?", "--stop-after", "0.05"});
  EXPECT_EQ(answered.out, "Synchronized\r\n");
}

TEST(Cli, BadInputIsOneLineAndExitCodeTwo) {
  const std::string missing = ::testing::TempDir() + "missing.elf";
  const std::string foreign = ::testing::TempDir() + "foreign.txt";
  std::ofstream(foreign) << "not firmware";
  const std::string big = ::testing::TempDir() + "big.bin";
  std::ofstream(big, std::ios::binary) << std::string(40000, '\0');
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--bogus", kUart},
      {"--stop-after"},
      {"--stop-after", "soon", kUart},
      {"--console", "serial", kUart},
      {"--input", "\\q", kUart},
      {"--vcd", "x.vcd", kUart},
      {"--trace", "P0.40", "--vcd", "x.vcd", kUart},
      {"--attach", "nosuchpart:x=1", kUart},
      {"--attach", "compass:cal=P0.99,status=P0.19", kUart},
      {kUart, kUart},
      {missing},
      {foreign},
      {big},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    const Result r = run(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_EQ(r.err.rfind("lpc2103-sim: ", 0), 0u) << r.err;
  }
}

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
    const std::string out = "$" + data + tail;
    EXPECT_EQ(::write(fd_, out.data(), out.size()), static_cast<ssize_t>(out.size()));
  }
  std::string reply() {
    std::string in;
    char c;
    while (::read(fd_, &c, 1) == 1) {
      if (in.empty() && c != '$') continue;  // acks
      in.push_back(c);
      if (in.size() >= 4 && in[in.size() - 3] == '#') break;
    }
    return in.size() >= 4 ? in.substr(1, in.size() - 4) : "";
  }

 private:
  int fd_;
  bool ok_ = false;
};

std::uint32_t le32_hex(const std::string& s) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | static_cast<std::uint32_t>(std::stoul(s.substr(2 * i, 2), nullptr, 16));
  return v;
}

TEST(Cli, GdbStubStopsAtBreakpointsAndSteps) {
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err[1], 2);
    ::close(err[0]);
    ::close(err[1]);
    ::execl(SIM_EXECUTABLE, SIM_EXECUTABLE, "--gdb", "0", "--console", "none", "--fast",
            kUart.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(err[1]);
  std::string line;
  char c;
  while (::read(err[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  const auto colon = line.rfind(':');
  ASSERT_NE(colon, std::string::npos) << line;
  const int port = std::stoi(line.substr(colon + 1));
  const std::uint32_t main = sim::read_image(kUart).symbols.at("main");
  {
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
    EXPECT_EQ(le32_hex(gdb.ask("p f")), main);
    bp[0] = 'z';
    EXPECT_EQ(gdb.ask(bp), "OK");
    EXPECT_EQ(gdb.ask("s"), "S05");
    EXPECT_EQ(le32_hex(gdb.ask("p f")), main + 4) << "one instruction";
    EXPECT_EQ(gdb.ask("M40001800,4:78563412"), "OK");
    EXPECT_EQ(gdb.ask("m40001800,4"), "78563412");
    EXPECT_EQ(gdb.ask("m00100000,4"), "E01") << "undecoded";
    gdb.send("k");
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(err[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace coretest
