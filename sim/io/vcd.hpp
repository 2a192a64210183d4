// Value-change dump of a set of nets, for a waveform viewer.
//
// One variable per traced net in scope "board", named after the net with
// '.' written as '_' (P0_13, chain1): a 1-bit wire for a digital net, a
// `real` (its voltage) for a net that carries an analog source when the
// writer starts. A changing voltage is written at each change of its source
// and at each threshold crossing, not sampled in between. The timescale is
// 1 ps, the simulator's own unit, so edge times are exact. The header and the
// initial values are written at construction (at the scheduler's current
// time); changes are collected in memory and written in large pieces (a pin
// toggled by a tight loop would otherwise cost more than the loop); finish() (also run by the
// destructor) writes the final time so a viewer shows how long the last
// values lasted. The nets and the scheduler must outlive the writer.
//
// Every write is checked: once one fails (a full disk), the writer stops
// and failure() says so, for the run to end with it rather than leave a
// trace that silently stops short.
#pragma once

#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/nets.hpp"
#include "core/time.hpp"

namespace sim {

class VcdWriter {
 public:
  // Throws std::invalid_argument for a net that does not exist or one named
  // twice.
  VcdWriter(std::ostream& out, Nets& nets, std::vector<NetId> traced, const Scheduler& clock);
  // Writes to a file; throws std::runtime_error if it cannot be created.
  VcdWriter(const std::string& path, Nets& nets, std::vector<NetId> traced, const Scheduler& clock);
  ~VcdWriter();
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  void finish();
  // "" while every write went through, else the message for the user
  // ("trace.vcd: cannot write the VCD file (No space left on device)").
  const std::string& failure() const { return failure_; }

 private:
  void write_header();
  void write_value(std::size_t index);
  void on_change(std::size_t index);
  void stamp(Picos t);
  void drain();
  void check_written();

  static constexpr std::size_t kBufferBytes = 1 << 16;
  std::string buf_;

  std::unique_ptr<std::ofstream> file_;  // set when the writer owns its file
  std::string name_;                     // for messages
  std::ostream& out_;
  Nets& nets_;
  std::vector<NetId> nets_traced_;
  std::vector<bool> real_;
  std::vector<std::string> codes_;
  const Scheduler& clock_;
  std::vector<Nets::ListenerId> listeners_;
  Picos last_stamp_ = 0;
  bool stamped_ = false;
  bool finished_ = false;
  std::string failure_;
};

}  // namespace sim
