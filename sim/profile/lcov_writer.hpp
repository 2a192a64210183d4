// Coverage as an lcov tracefile (what `lcov -a` merges and Debian's genhtml
// renders): for every source line of the image's line table how often it ran
// (the count of its most-run instruction, so a loop's line counts its trips
// and a line never reached reads 0), every function's calls (runs of its
// first instruction), and for every conditional branch (a conditional
// instruction that writes the PC) how often it was taken and not taken ("-"
// for both when it never ran).
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "profile/code_map.hpp"
#include "profile/execution_profile.hpp"

namespace sim::profile {

// Only the source files `keep` accepts are written (all without it): genhtml
// refuses a tracefile naming a file it cannot read, such as the sources of a
// runtime library built elsewhere.
void write_lcov(std::ostream& out, const ProfileResult& r, const CodeMap& code,
                const std::function<bool(const std::string&)>& keep = {});

}  // namespace sim::profile
