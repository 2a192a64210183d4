// The simulator run as a user runs it, for the command-line and GDB tests:
// run() to completion with both streams collected, or SimProcess kept
// running beside the test (killed at the end of the test whatever happens).
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace coretest {

struct Result {
  int code;  // exit code, or -signal
  std::string out, err;
};

inline std::string read_fd(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
  return s;
}

inline int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? -WTERMSIG(status) : -1000;
}

[[noreturn]] inline void exec_sim(const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(SIM_EXECUTABLE)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(SIM_EXECUTABLE, argv.data());
  ::_exit(127);
}

// Runs the simulator with `args`, `input` on stdin; collects both streams.
// `stdout_closed`: stdout is a pipe whose reader has already gone. The
// input (a few bytes: it must fit the pipe) is in the pipe before the
// simulator starts: a short run may end before a write after the fork,
// which then dies of SIGPIPE.
inline Result run(const std::vector<std::string>& args, const std::string& input = "",
                  bool stdout_closed = false) {
  int in[2], out[2], err[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  if (stdout_closed) ::close(out[0]);
  if (!input.empty()) {
    EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    exec_sim(args);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::close(in[1]);
  Result r;
  if (!stdout_closed) {
    r.out = read_fd(out[0]);
    ::close(out[0]);
  }
  r.err = read_fd(err[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.code = exit_code(status);
  return r;
}

// The simulator running beside the test, its stderr readable line by line.
class SimProcess {
 public:
  explicit SimProcess(const std::vector<std::string>& args) {
    int err[2];
    EXPECT_EQ(::pipe(err), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(err[1], 2);
      ::close(err[0]);
      ::close(err[1]);
      exec_sim(args);
    }
    ::close(err[1]);
    err_ = err[0];
  }
  ~SimProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(err_);
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The next line on stderr ("" once it closed or after `wait_ms`).
  std::string err_line(int wait_ms = 10000) {
    std::string line;
    char c;
    pollfd p{err_, POLLIN, 0};
    while (::poll(&p, 1, wait_ms) > 0 && ::read(err_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }

  // The port of "waiting for GDB on 127.0.0.1:PORT", or -1.
  int gdb_port() {
    const std::string line = err_line();
    const auto colon = line.rfind(':');
    return line.find("waiting for GDB") == std::string::npos ? -1
                                                             : std::stoi(line.substr(colon + 1));
  }

  // Waits (at most ~10 s of wall time, as a guard) for the exit; its code,
  // -signal, or -1000 if it is still running.
  int wait_exit() {
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return exit_code(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1000;
  }

  // VmRSS in KB, from /proc.
  long rss_kb() const {
    const std::string status = read_file("/proc/" + std::to_string(pid_) + "/status");
    const auto at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
  }

 private:
  static std::string read_file(const std::string& path) {
    std::string s;
    if (std::FILE* f = std::fopen(path.c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
      std::fclose(f);
    }
    return s;
  }

  pid_t pid_ = -1;
  int err_ = -1;
};

}  // namespace coretest
