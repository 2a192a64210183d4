// Value-change dump of a set of nets, for a waveform viewer.
//
// Names: one variable per traced net in scope "board", named as the caller
// named the net (`pin8` stays `pin8`, `chain1` stays `chain1`), with '.'
// written as '_' (P0.6 becomes P0_6): VCD names may not hold spaces, and
// viewers that take '.' for a scope separator would file P0.6 as a
// variable `6` in a scope `P0`; letters, digits and '_' read the same
// everywhere. A net named twice (pin8 and P0.6) is written once, under the
// first name given; later names of it are left out, since a reader may not
// take two variables of one identifier (sigrok's VCD input leaves the
// second one at 0).
//
// Kinds: a 1-bit wire for a digital net, a `real` (its voltage) for a net
// that carries an analog source when the writer starts. A changing voltage
// is written at each change of its source and at each threshold crossing,
// not sampled in between.
//
// Time: the timescale is 1 ns by default (readers step through a 1 ps file
// a thousand times slower), any of 1/10/100 ps, ns or us on request; 1 ps
// is the simulator's own unit and keeps every edge exact. A change at time
// t is written at the nearest tick (half a tick rounds up), so an edge is
// off by at most half a tick and a pulse's width by at most one. Each tick
// records what every variable holds at its end: several changes of one net
// within a tick write its last value only, and none if that is the value
// already written, so a glitch narrower than a tick that rounds to zero
// width is dropped (a sampling reader could not see it either) rather than
// written as two changes at one instant.
//
// The header and the initial values are written at construction (at the
// scheduler's current time); changes are collected in memory and written
// in large pieces (a pin toggled by a tight loop would otherwise cost more
// than the loop); finish() (also run by the destructor) writes the final
// time so a viewer shows how long the last values lasted. The nets and the
// scheduler must outlive the writer.
//
// Every write is checked: once one fails (a full disk), the writer stops
// and failure() says so, for the run to end with it rather than leave a
// trace that silently stops short.
#pragma once

#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/nets.hpp"
#include "core/time.hpp"

namespace sim {

inline constexpr Picos kVcdDefaultTimescale = 1000;  // 1 ns
// What --vcd-timescale and a board file's trace.timescale accept.
inline constexpr const char* kVcdTimescales =
    "1ps, 10ps, 100ps, 1ns, 10ns, 100ns, 1us, 10us or 100us";

// "10ns" -> 10000 ps; nothing for a text that is not one of kVcdTimescales.
std::optional<Picos> parse_vcd_timescale(std::string_view text);
// The variable a net traced as `net_name` is written as ("P0.6" -> "P0_6").
std::string vcd_variable_name(std::string_view net_name);

class VcdWriter {
 public:
  // `names` are the traced nets as the user named them. Throws
  // std::invalid_argument for a name that is no net or a timescale that is
  // not one of kVcdTimescales.
  VcdWriter(std::ostream& out, Nets& nets, const std::vector<std::string>& names,
            const Scheduler& clock, Picos timescale = kVcdDefaultTimescale);
  // Writes to a file; throws std::runtime_error if it cannot be created.
  VcdWriter(const std::string& path, Nets& nets, const std::vector<std::string>& names,
            const Scheduler& clock, Picos timescale = kVcdDefaultTimescale);
  ~VcdWriter();
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  void finish();
  // "" while every write went through, else the message for the user
  // ("trace.vcd: cannot write the VCD file (No space left on device)").
  const std::string& failure() const { return failure_; }

 private:
  struct Variable {
    NetId net;
    std::string name;
    std::string code;
    bool real;
    double written;  // the value in the file (a level as 0 or 1)
    double pending;  // its value at the end of the tick being collected
    bool dirty = false;
  };

  void add_variables(const std::vector<std::string>& names);
  void write_header();
  double value_of(const Variable& v) const;
  void write_value(const Variable& v, double value);
  void on_change(std::size_t index);
  void settle_pending();
  std::uint64_t tick_of(Picos t) const;
  void stamp(std::uint64_t tick);
  void drain();
  void check_written();

  static constexpr std::size_t kBufferBytes = 1 << 16;
  std::string buf_;

  std::unique_ptr<std::ofstream> file_;  // set when the writer owns its file
  std::string name_;                     // for messages
  std::ostream& out_;
  Nets& nets_;
  const Scheduler& clock_;
  Picos timescale_;
  std::vector<Variable> vars_;
  std::vector<std::size_t> dirty_;  // variables changed in the pending tick
  std::uint64_t pending_tick_ = 0;
  std::vector<Nets::ListenerId> listeners_;
  std::uint64_t last_stamp_ = 0;
  bool stamped_ = false;
  bool finished_ = false;
  std::string failure_;
};

}  // namespace sim
