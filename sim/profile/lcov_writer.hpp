// Coverage as an lcov tracefile (what `lcov -a` merges and Debian's genhtml
// renders): for every source line of the image's line table how often it ran
// (the count of its most-run instruction, so a loop's line counts its trips
// and a line never reached reads 0), every function's calls (runs of its
// first instruction), and for every conditional branch (a conditional
// instruction that writes the PC) how often it was taken and not taken ("-"
// for both when it never ran).
#pragma once

#include <ostream>

#include "profile/code_map.hpp"
#include "profile/execution_profile.hpp"

namespace sim::profile {

void write_lcov(std::ostream& out, const ProfileResult& r, const CodeMap& code);

}  // namespace sim::profile
