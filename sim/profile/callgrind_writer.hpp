// A profile in callgrind's format, as Debian's callgrind_annotate and
// KCachegrind read it: positions are source lines; the events are Ir
// (instructions), Cycles (processor cycles, wait states and fast-forwarded
// waits included) and Wait (of the cycles, those of fast-forwarded waiting
// loops). Each function (by the code map; code outside any is "(no symbol)")
// lists its self costs per source line, a line of inlined code
// under the file it comes from, then its calls with their inclusive costs at
// the line of the call.
#pragma once

#include <ostream>
#include <string>

#include "profile/code_map.hpp"
#include "profile/execution_profile.hpp"

namespace sim::profile {

// `command`: what ran (the image), for the file's header.
void write_callgrind(std::ostream& out, const ProfileResult& r, const CodeMap& code,
                     const std::string& command);

}  // namespace sim::profile
