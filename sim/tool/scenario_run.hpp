// lpc2103-sim --scenario FILE [IMAGE]: boots the image on the scenario's
// board and runs its steps (board/scenario_runner.hpp) as fast as the host
// allows. The console's bytes go to stdout (unless --console none); each
// step that passes prints one line on stderr with its simulated time, the
// first that fails one line naming its place in the file, what it expected
// and what it saw. Exit 0 when every step passed, 1 when one failed, 2 for
// bad input (the scenario file, the board, the image, a part or net a step
// names). --junit FILE writes the steps as a JUnit XML report.
#pragma once

#include "tool/options.hpp"

namespace sim::cli {

int run_scenario(const Options& o);

}  // namespace sim::cli
