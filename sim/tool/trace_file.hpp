// The VCD file of a run, as the command line and a board file's [trace]
// name it together: the nets the board file traces and then --trace's,
// written to --vcd or the board file's vcd, in --vcd-timescale or the board
// file's timescale (1 ns unless one is given). Used by plain and scenario
// runs alike.
#pragma once

#include <memory>
#include <string>

#include "board/board_file.hpp"
#include "board/machine.hpp"
#include "io/vcd.hpp"
#include "tool/options.hpp"

namespace sim::cli {

// nullptr with `error` empty: nothing to trace. nullptr with `error` set:
// the one line to refuse the run with (a name no net has, a file without
// nets or nets without a file, a file that cannot be opened).
std::unique_ptr<VcdWriter> open_trace_file(const Options& o, const BoardTraces& board, Machine& m,
                                           std::string& error);

}  // namespace sim::cli
