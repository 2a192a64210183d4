// The memory-map document GDB reads with qXfer:memory-map:read: each region
// of the target as RAM, ROM or flash (with its erase block size), so that
// GDB writes flash through its flash commands and refuses stray writes to
// ROM. Regions are listed as the target gives them (ascending, apart).
#pragma once

#include <string>
#include <vector>

#include "io/gdb_commands.hpp"

namespace sim::gdb {

std::string memory_map_xml(const std::vector<MemoryRegion>& regions);

}  // namespace sim::gdb
