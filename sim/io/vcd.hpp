// Value-change dump of a set of nets, for a waveform viewer.
//
// One 1-bit wire per traced pin, named P0_n in scope "board". The timescale
// is 1 ps, the simulator's own unit, so edge times are exact. The header and
// the initial values are written at construction (at the scheduler's current
// time); every edge is written as it happens; finish() (also run by the
// destructor) writes the final time so a viewer shows how long the last
// levels lasted. The nets and the scheduler must outlive the writer.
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
  // Throws std::invalid_argument for a pin outside P0.0..P0.31 or one named
  // twice.
  VcdWriter(std::ostream& out, Nets& nets, std::vector<unsigned> pins, const Scheduler& clock);
  // Writes to a file; throws std::runtime_error if it cannot be created.
  VcdWriter(const std::string& path, Nets& nets, std::vector<unsigned> pins,
            const Scheduler& clock);
  ~VcdWriter();
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  void finish();

 private:
  void write_header();
  void on_edge(std::size_t index, bool level);
  void stamp(Picos t);

  std::unique_ptr<std::ofstream> file_;  // set when the writer owns its file
  std::ostream& out_;
  Nets& nets_;
  std::vector<unsigned> pins_;
  const Scheduler& clock_;
  std::vector<Nets::ListenerId> listeners_;
  Picos last_stamp_ = 0;
  bool stamped_ = false;
  bool finished_ = false;
};

}  // namespace sim
