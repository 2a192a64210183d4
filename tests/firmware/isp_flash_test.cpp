// Programming the simulated board as a real one is programmed: the simulator
// serves the boot loader's ISP on a pty, lpc21isp writes the image through
// it, and the board runs what was written. Also the loader's hand-over on
// the machine itself: "G 0 A" looks at P0.14 again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/machine.hpp"

namespace {

namespace fs = std::filesystem;
using sim::kPicosPerMilli;
using sim::kPicosPerSecond;

const std::string kNorth = "Point robot north, then press 'c'";
constexpr auto kPatience = std::chrono::seconds(60);  // a safety net, never asserted

fs::path firmware(const std::string& name) {
  return fs::path(FIRMWARE_ELF).parent_path() / name;
}

pid_t spawn(const std::vector<std::string>& argv, int in, int out, int err) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// lpc2103-sim with its console on a pty, for as long as the object lives.
class SimulatorOnPty {
 public:
  explicit SimulatorOnPty(const std::vector<std::string>& options) {
    const int null = ::open("/dev/null", O_RDWR);
    const int err = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // --fast: the board need not keep to the wall clock for the loader to
    // work, and the transfer then takes no longer than the host needs.
    std::vector<std::string> argv{SIM_EXECUTABLE, "--console", "pty", "--fast"};
    argv.insert(argv.end(), options.begin(), options.end());
    pid_ = spawn(argv, null, null, err);
    ::close(null);
    ::close(err);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pty_.empty() && std::chrono::steady_clock::now() < until) {
      std::ifstream in(log_);
      const std::string text{std::istreambuf_iterator<char>(in), {}};
      const auto at = text.find("console on ");
      if (at != std::string::npos && text.find('\n', at) != std::string::npos)
        pty_ = text.substr(at + 11, text.find('\n', at) - at - 11);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~SimulatorOnPty() {
    stop(pid_);
    fs::remove(log_);
  }
  const std::string& pty() const { return pty_; }

 private:
  std::string log_ = (fs::temp_directory_path() /
                      ("isp_sim_" + std::to_string(::getpid()) + "_" +
                       std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".log"))
                         .string();
  pid_t pid_ = -1;
  std::string pty_;
};

// lpc21isp writes `image` through the pty and stays on as a terminal
// (-term) until the board has printed `wanted`; returns all it printed.
std::string program(const SimulatorOnPty& sim, const std::string& format, const fs::path& image,
                    const std::string& baud, const std::string& wanted) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return "no pipes";
  const pid_t pid = spawn({"lpc21isp", "-term", format, image.string(), sim.pty(), baud, "20000"},
                          in[0], out[1], out[1]);
  ::close(in[0]);
  ::close(out[1]);
  std::string text;
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (text.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[1024];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  stop(pid);
  ::close(in[1]);
  ::close(out[0]);
  return text;
}

class Lpc21isp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v lpc21isp >/dev/null") != 0)
      FAIL() << "lpc21isp is not installed (scripts/deps.sh installs it)";
  }
};

TEST_F(Lpc21isp, WritesTheHexImageAndTheBoardRunsIt) {
  SimulatorOnPty sim({"--isp"});
  ASSERT_FALSE(sim.pty().empty());
  const std::string out = program(sim, "-hex", firmware("compass.hex"), "38400", kNorth);
  EXPECT_NE(out.find("Read part ID: LPC2103"), std::string::npos) << out;
  EXPECT_NE(out.find("Download Finished"), std::string::npos) << out;
  EXPECT_NE(out.find(kNorth), std::string::npos) << out;
}

TEST_F(Lpc21isp, WritesTheBinImageAndTheBoardRunsIt) {
  SimulatorOnPty sim({"--isp"});
  ASSERT_FALSE(sim.pty().empty());
  const std::string out = program(sim, "-bin", firmware("compass.bin"), "115200", kNorth);
  EXPECT_NE(out.find(kNorth), std::string::npos) << out;
}

// Two sessions on one flash file: the second image replaces the first, and a
// plain boot from the file afterwards runs the second.
TEST_F(Lpc21isp, ASecondImageOverTheFirstIsWhatTheBoardKeeps) {
  const fs::path flash = fs::temp_directory_path() / ("isp_flash_" + std::to_string(::getpid()));
  fs::remove(flash);
  const std::string banner = "blink_echo: board pin 0 blinks";
  {
    SimulatorOnPty sim({"--isp", "--flash", flash.string()});
    const std::string out =
        program(sim, "-hex", firmware("examples/blink_echo.hex"), "115200", banner);
    ASSERT_NE(out.find(banner), std::string::npos) << out;
  }
  {
    SimulatorOnPty sim({"--isp", "--flash", flash.string()});
    const std::string out = program(sim, "-hex", firmware("compass.hex"), "115200", kNorth);
    ASSERT_NE(out.find(kNorth), std::string::npos) << out;
  }
  EXPECT_EQ(fs::file_size(flash), 32768u);
  FILE* pipe = ::popen((std::string(SIM_EXECUTABLE) + " --console stdio --stop-after 0.5 --flash " +
                        flash.string() + " </dev/null 2>&1")
                           .c_str(),
                       "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe)) text += buf;
  ::pclose(pipe);
  EXPECT_NE(text.find(kNorth), std::string::npos) << text;
  EXPECT_EQ(text.find("blink_echo"), std::string::npos) << text;
  fs::remove(flash);
}

// The machine itself: a host on the console line.
class Handover : public ::testing::Test {
 protected:
  sim::Machine m;

  std::string say(const std::string& text) {
    m.clear_console_output();
    m.console_input(text);
    m.run_for(50 * kPicosPerMilli);
    return m.console_text();
  }
  void unlock() {
    ASSERT_EQ(say("?"), "Synchronized\r\n");
    ASSERT_EQ(say("Synchronized\r\n"), "Synchronized\r\nOK\r\n");
    ASSERT_EQ(say("20000\r\n"), "20000\r\nOK\r\n");
    ASSERT_EQ(say("U 23130\r\n"), "U 23130\r\n0\r\n");
  }
};

TEST_F(Handover, IspAtResetThenGoRunsTheImageOnceP014IsLetGo) {
  m.set_isp_at_reset(true);
  m.load(FIRMWARE_ELF);
  ASSERT_TRUE(m.in_isp());
  EXPECT_TRUE(m.nets().level(14)) << "the button is let go after the loader looked";
  unlock();
  EXPECT_EQ(say("G 0 A\r\n").substr(0, 10), "G 0 A\r\n0\r\n");
  EXPECT_FALSE(m.in_isp());
  ASSERT_TRUE(m.run_until_output(kNorth, 2 * kPicosPerSecond)) << m.console_text();
  m.console_input("c");
  EXPECT_TRUE(m.run_until_output("Point robot east", 3 * kPicosPerSecond))
      << "keys reach the program, not the loader: " << m.console_text();
}

TEST_F(Handover, GoWithP014StillLowEntersIspAgain) {
  const auto finger = m.nets().add_driver("finger on the ISP button");
  m.nets().drive(14, finger, sim::Drive::Low);
  m.load(FIRMWARE_ELF);
  ASSERT_TRUE(m.in_isp());
  unlock();
  EXPECT_EQ(say("G 0 A\r\n"), "G 0 A\r\n0\r\n");
  EXPECT_TRUE(m.halted());
  EXPECT_TRUE(m.in_isp());
  EXPECT_EQ(say("?"), "Synchronized\r\n") << "a new session, waiting for '?'";
}

}  // namespace
