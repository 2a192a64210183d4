// Board files: a board's wiring written down in TOML (see sim/README.md,
// "Board files", for the format).
//
//   [[part]]                 # one part; the same as --attach KIND:KEY=VALUE,...
//   kind = "compass"
//   cal = "P0.13"            # options: strings, numbers, true/false, or lists
//   status = "pin11"         #   of strings (joined by '/', as for time spans)
//
//   [net."P0.2"]             # settings of one net, by any of its names
//   pull = "up"              # up, down or none
//   idle = "low"             # what an undriven net with no pull reads
//   volts = 1.2              # a voltage on the net while nothing drives it
//
//   [trace]
//   vcd = "board.vcd"        # written unless --vcd names another file
//   nets = ["P0.0", "P0.1"]  # nets to trace (board nets too), written under
//                            #   these names (P0.0 as P0_0)
//   timescale = "1ps"        # unless --vcd-timescale gives one (default 1ns)
//
// The net settings are applied first, then the parts in the order of the
// file, so a part sees the pulls it is wired to from its first instant.
// Relative file names (vcd, a part's file= or out=) are taken from the
// board file's folder, as includes are, so a board works from any folder.
// Every error is one line naming the file, the line and the key at fault.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/machine.hpp"
#include "core/nets.hpp"

namespace sim {

class BoardFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The [trace] table, resolved once every part has made its nets (parts
// attached from the command line after the file included).
struct BoardTraces {
  struct Name {
    std::string net;
    unsigned line;
  };
  std::string path;
  std::string vcd;  // empty: none named; relative names taken from the file's folder
  unsigned vcd_line = 0;
  std::vector<Name> nets;
  unsigned line = 0;               // of [trace]
  std::optional<Picos> timescale;  // empty: none named

  // The traced names, each checked to name a net; throws BoardFileError.
  std::vector<std::string> resolve(const Nets& nets) const;
  // The one-line errors for a [trace] that names a file but no nets, or
  // nets but no file, when the command line does not give the other.
  std::string vcd_without_nets() const;
  std::string nets_without_vcd() const;
};

// Reads `path` and wires it onto the machine; throws BoardFileError with a
// message "PATH:LINE: ..." (or "PATH: ..." when the file cannot be read).
BoardTraces load_board_file(const std::string& path, Machine& machine);

}  // namespace sim
