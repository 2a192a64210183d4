// A part's violations, tallied per kind and reported once per kind with the
// worst case: the first violation a run shows is seldom its worst (a
// statement's read loop may clock faster than its write phase).
//
// Each kind gives one line, "NAME: WHAT 0.550 us, under the 1.300 us minimum
// (worst of 37, the first at 0.012345 s)", when the part reports its tally:
// on report() and, for what is left, when the tally goes with its part at
// the end of the run. With --verbose each one is also logged as it happens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/time.hpp"

namespace sim {

// Decimals of a report's measured figure and of its limit.
struct TallyFormat {
  int measured = 3, limit = 3;
};

class ViolationTally {
 public:
  ViolationTally(const Scheduler& clock, Log& log, std::string name)
      : clock_(clock), log_(log), name_(std::move(name)) {}
  ~ViolationTally() { report(); }
  ViolationTally(const ViolationTally&) = delete;
  ViolationTally& operator=(const ViolationTally&) = delete;

  void set_name(std::string name) { name_ = std::move(name); }

  // Counts a violation of `what` when `measured` is below the minimum
  // `limit` (or, with `below` false, above the maximum), both in
  // microseconds. Returns whether it was one.
  bool check(const std::string& what, double measured, double limit, bool below = true,
             TallyFormat format = {});
  // Counts one of kind `what`, described by `text`; of a kind's cases the
  // report gives the text of the one with the largest `badness`.
  void note(const std::string& what, double badness, std::string text);
  // One line per kind seen since the last report, in the order the kinds
  // first occurred; then starts afresh.
  void report();

 private:
  struct Kind {
    std::string what, text;
    double badness;
    std::uint64_t count;
    Picos first;
  };

  const Scheduler& clock_;
  Log& log_;
  std::string name_;
  std::vector<Kind> kinds_;
};

}  // namespace sim
