// A GDB remote-protocol stub on a TCP port of the loopback interface, so
// that arm-none-eabi-gdb (or gdb-multiarch) can debug the simulated board:
//   (gdb) target remote :3333
//
// Supported: registers (the classic ARM set: r0-r15, f0-f7 and fps as zero,
// cpsr), memory read and write (flash is written as a programmer would, so
// `load` works), software and hardware breakpoints (both as simulator
// breakpoints), continue, single step, Ctrl-C, detach and kill. Stops are
// reported as SIGTRAP (breakpoint or step) or SIGINT (Ctrl-C).
//
// The stub only speaks the protocol; the target interface below is what the
// command line implements on top of the machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class GdbTarget {
 public:
  virtual ~GdbTarget() = default;
  virtual std::uint32_t reg(unsigned n) = 0;  // 0-15, 16 = CPSR
  virtual void set_reg(unsigned n, std::uint32_t v) = 0;
  virtual bool read_memory(std::uint32_t addr, std::size_t n, std::vector<std::uint8_t>& out) = 0;
  virtual bool write_memory(std::uint32_t addr, const std::vector<std::uint8_t>& bytes) = 0;
  virtual void set_breakpoint(std::uint32_t addr, bool on) = 0;
  virtual void step() = 0;
};

class GdbStub {
 public:
  enum class Action { Continue, Detach, Kill };
  static constexpr int kSigInt = 2, kSigTrap = 5;

  // Listens on 127.0.0.1:port (0: any free port); throws std::runtime_error.
  GdbStub(GdbTarget& target, int port);
  ~GdbStub();
  GdbStub(const GdbStub&) = delete;
  GdbStub& operator=(const GdbStub&) = delete;

  int port() const { return port_; }

  // Blocks until GDB connects.
  void accept_client();
  // Serves commands while the target is stopped; returns when GDB lets it
  // run (continue), detaches (or the connection ends), or kills it.
  Action serve();
  // While running: whether GDB sent Ctrl-C (never blocks).
  bool interrupt_requested();
  // Tells GDB the target stopped.
  void report_stop(int signal);

 private:
  bool read_packet(std::string& packet);  // false: connection closed
  void send_packet(const std::string& data);
  std::string handle(const std::string& packet, Action& action, bool& resume);
  std::string read_registers();

  GdbTarget& target_;
  int listen_fd_ = -1;
  int fd_ = -1;
  int port_ = 0;
  std::string pending_;  // bytes received but not yet parsed
};

}  // namespace sim
