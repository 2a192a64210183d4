// A serial peer on a net: the other end of a software-serial line (a GPS
// module, a serial display, a second board), as a real UART behaves.
//
// 8 data bits, least significant first, no parity, 1, 1.5 or 2 stop bits;
// idle high in true logic, idle low in inverted logic (an RS-232 level
// shifter's view). The receiver starts at the edge from idle to the start
// level, samples the middle of each bit at the configured rate and checks
// the stop bit: a stop bit at the start level is a framing error. From the
// edges inside each frame (those after the start edge, which bound whole
// bits; a frame needs two of them) it estimates the sender's bit time and
// reports a mismatch beyond `tolerance` per cent (default 4, about what a real UART
// tolerates for 8N1). Framing errors and mismatches are tallied and reported
// once per kind, the mismatch with the worst frame's figures (see
// ViolationTally). What it receives goes to the
// protocol log at --verbose, one line at a time (out=log, the default), raw
// to the simulator's stdout (out=-, mixed with the console's bytes) or to a
// file (out=PATH, written anew each run).
//
// It sends `send` (C escapes \n \r \t \\ \xNN; \x2C for a comma on the
// command line) at simulated time `at` and, with `every`, again after each
// such period; `reply` after each line it receives; with echo=1 each line
// it receives back; both `delay` after the line's last stop bit (a device's
// turnaround: a board that sends and then listens on one pin needs time to
// turn its pin round). It holds its tx net at the idle level; when tx is also
// its rx net (one wire both ways) it drives it only while a frame is on it,
// so the board needs a pull to the idle level there, and does not listen to
// its own frames.
//
//   --attach serial:rx=NET,tx=NET[,baud=9600][,invert=1][,stop=1|1.5|2][,out=log|-|PATH]
//            [,send=TEXT][,at=TIME][,every=TIME][,reply=TEXT][,echo=1][,delay=TIME]
//            [,tolerance=4][,name=TEXT]
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/nets.hpp"
#include "core/serial_format.hpp"
#include "parts/part.hpp"
#include "parts/violation_tally.hpp"

namespace sim {

class SerialPeer : public Part {
 public:
  struct Config {
    std::optional<NetId> rx, tx;
    std::uint64_t baud = 9600;
    bool inverted = false;
    unsigned stop_half_bits = 2;
    std::string out = "log";  // "log", "-" or a path
    std::string send, reply;
    Picos at = 0;
    std::optional<Picos> every;
    bool echo = false;
    Picos delay = 0;
    double tolerance = 4.0;  // per cent
    std::string name;
  };

  SerialPeer(BoardContext& ctx, Config config);
  ~SerialPeer() override;
  SerialPeer(const SerialPeer&) = delete;
  SerialPeer& operator=(const SerialPeer&) = delete;

  std::string_view kind() const override { return "serial"; }
  void report_violations() override { tally_.report(); }

  void send(const std::string& bytes);
  const std::string& received() const { return received_; }
  unsigned framing_errors() const { return framing_errors_; }
  // The sender's bit time against the configured one, in per cent (positive:
  // longer bits, a slower sender), in the last frame and the largest seen.
  double last_rate_error() const { return last_error_; }
  double worst_rate_error() const { return worst_error_; }

 private:
  enum class Rx { Idle, Frame, WaitIdle };

  bool idle_level() const { return !config_.inverted; }
  Picos bit_time_at(std::uint64_t half_bits) const { return format_.after(half_bits); }
  void on_rx_edge(bool level);
  void sample(unsigned bit);
  void end_frame(bool stop_ok);
  void check_rate();
  void on_byte(std::uint8_t byte);
  void emit_line();
  void send_periodic();
  void start_frame();
  void tx_bit(unsigned i);
  void put_tx(bool level);

  Scheduler& sched_;
  Nets& nets_;
  Log& log_;
  Config config_;
  SerialFormat format_;
  Nets::DriverId driver_;
  bool shared_wire_;

  Rx rx_state_ = Rx::Idle;
  Picos frame_start_ = 0;
  std::vector<Picos> frame_edges_;
  std::uint8_t byte_ = 0;
  Scheduler::Id sample_event_ = 0;
  std::string received_, line_;
  unsigned framing_errors_ = 0;
  double last_error_ = 0, worst_error_ = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_{nullptr, std::fclose};

  std::deque<std::uint8_t> tx_queue_;
  SerialFormat::Bits tx_bits_;
  bool tx_busy_ = false;
  Picos tx_start_ = 0;
  Scheduler::Id tx_event_ = 0, periodic_event_ = 0;
  std::vector<Scheduler::Id> answers_;
  Nets::ListenerId listener_ = 0;
  ViolationTally tally_;  // framing errors, the worst baud mismatch
};

}  // namespace sim
