// A scenario: a board, an image and the steps a run of it must go through,
// in simulated time (see sim/README.md, "Scenarios", for the file format
// and board/scenario_file.hpp for the reader).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "board/fault_watch.hpp"
#include "core/time.hpp"
#include "parts/part_value.hpp"

namespace sim {

struct ScenarioStep {
  enum class Kind {
    Expect,       // text on the console, within a limit
    ExpectNo,     // no such text over a span
    Type,         // text typed on the console
    Wait,         // a span of simulated time
    Until,        // a point in simulated time
    Set,          // part keys set (press and release are Set of "pressed")
    Check,        // part keys read and compared, now or within a limit
    ExpectLevel,  // a net's level, now or within a limit
    ExpectPulse,  // pulses on a net: level, width, count, frequency
    ExpectEdges,  // edges on a net over a span
    ExpectFault,  // the firmware takes a fault of a kind
    Reset,        // the board's reset (parts keep their state, flash its content)
  };
  Kind kind = Kind::Wait;
  unsigned line = 0;            // in the scenario file
  std::string summary;          // what it does, for reports: expect "north"
  std::optional<Picos> within;  // the limit; unset: the scenario's default or "now"

  std::string text;  // Expect, ExpectNo, Type
  Picos span = 0;    // Wait, ExpectNo, ExpectEdges (for); Until (the time)

  std::string part;                                     // Set, Check
  std::vector<std::pair<std::string, PartValue>> keys;  // Set, Check
  std::optional<double> tolerance;                      // Check: numbers
  std::uint64_t at = 0;                                 // Check: bytes from this address

  std::string net;  // ExpectLevel, ExpectPulse, ExpectEdges
  bool level = true;
  std::optional<Picos> width;  // ExpectPulse
  Picos width_tolerance = 0;
  unsigned count = 1;  // ExpectPulse: pulses that match
  std::optional<double> hz;
  double hz_tolerance = 0;
  unsigned long long edges = 0, edges_tolerance = 0;  // ExpectEdges

  std::optional<FaultKind> fault;  // ExpectFault; unset: any kind
};

struct Scenario {
  std::string path;
  std::string board;                    // resolved against the file's folder; empty: none
  std::string image;                    // likewise; empty: from the command line
  std::string rtc;                      // the RTC's start, YYYY-MM-DDTHH:MM:SS
  Picos within = 10 * kPicosPerSecond;  // the default limit of waiting steps
  std::vector<ScenarioStep> steps;
};

}  // namespace sim
