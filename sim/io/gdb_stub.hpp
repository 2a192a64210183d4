// A GDB remote-protocol stub on a TCP port of the loopback interface, so
// that arm-none-eabi-gdb (or gdb-multiarch) can debug the simulated board:
//   (gdb) target remote :3333
//
// This part is the connection; gdb_packets.hpp frames the bytes and
// gdb_commands.hpp answers the commands. One client at a time: another that
// connects meanwhile is told so on stderr and closed at once, instead of
// waiting unanswered. A client that goes away (detaches, or its connection
// ends, even with replies unread) ends its session, never the simulator:
// the target forgets its breakpoints, the stub keeps listening, and the
// next client attaches to the same run (poll() finds it while the target
// runs). Every packet gets its answer, in order, however the bytes arrive:
// a client that sends faster than it reads is held back by TCP, not
// dropped. Every wait can be ended: the stop check given to the
// constructor is consulted at least every 100 ms of wall time, and a
// signal breaks a wait at once.
#pragma once

#include <functional>
#include <string>

#include "io/gdb_commands.hpp"
#include "io/gdb_packets.hpp"

namespace sim {

class GdbStub {
 public:
  enum class Action { Continue, Detach, Kill, Stopped };
  enum class Event { None, Interrupt, Attached };
  static constexpr int kSigInt = gdb::kSigInt, kSigTrap = gdb::kSigTrap;

  // Listens on 127.0.0.1:port (0: any free port); throws std::runtime_error.
  // `stop` true ends a wait (Action::Stopped, or accept_client() false).
  GdbStub(GdbTarget& target, int port, std::function<bool()> stop = {});
  ~GdbStub();
  GdbStub(const GdbStub&) = delete;
  GdbStub& operator=(const GdbStub&) = delete;

  int port() const { return port_; }
  bool attached() const { return fd_ >= 0; }

  // Blocks until GDB connects; false if `stop` ended the wait.
  bool accept_client();
  // Serves commands while the target is stopped; returns when GDB lets it
  // run (continue), detaches (or the connection ends), kills it, or `stop`.
  Action serve();
  // While the target runs (never blocks): Interrupt when the client sent
  // Ctrl-C, or a packet (GDB sends none while an all-stop target runs; it
  // is answered by serve() once the stop is reported); Attached when a
  // client connected while none was, to be served halted as GDB expects; a
  // client that went away ends its session and gives None.
  Event poll();
  // Tells GDB the target stopped with `signal`.
  void report_stop(int signal);
  // Tells GDB the program ended: exited with `code`, or ended by `signal`.
  void report_exit(int code);
  void report_terminated(int signal);

 private:
  enum class Wait { Data, Nothing, Stopped };
  Wait wait_for_data(int timeout_ms);
  bool receive();  // false: the connection ended
  bool accept_waiting_client();
  void refuse_other_clients();
  // The send_ functions queue; flush() writes what they queued.
  void send_raw(const std::string& bytes);
  void send_packet(const std::string& data);
  void send_output(const std::string& text);
  void flush();
  void end_session();  // the client left: say so, forget what it set
  void close_client();

  GdbTarget& target_;
  std::function<bool()> stop_;
  int listen_fd_ = -1;
  int fd_ = -1;
  int port_ = 0;
  gdb::PacketReader reader_;
  std::string out_;  // answers not yet written
};

}  // namespace sim
