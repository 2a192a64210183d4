// The stub's monitor commands: GDB's `monitor CMD`, which reaches the stub
// as qRcmd with CMD in hex. What a command prints goes back to GDB's
// console in "O" packets, ahead of the final OK.
//
//   monitor help    lists the commands
//   monitor reset   resets the board as its reset pin does: flash kept, RAM
//                   as it was, the chip's peripherals in their reset state,
//                   the boot checks run again; the core stays halted (at the
//                   reset vector, unless the boot loader kept it) for GDB
//
// An unknown command is answered with a line naming it and OK, so that a
// GDB script goes on.
#pragma once

#include <string>

#include "io/gdb_commands.hpp"

namespace sim::gdb {

Reply monitor(GdbTarget& target, const std::string& command);

}  // namespace sim::gdb
