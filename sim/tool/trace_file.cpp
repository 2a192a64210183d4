/*
 * Gathers the nets to trace, settles the path and the timescale, and opens the writer only when
 * there are both nets and a path. The command line's path and timescale replace the board file's,
 * while its nets are added to them. Each refusal leaves its reason in `error`, so callers must
 * test that and not the pointer.
 */
#include "tool/trace_file.hpp"

#include <stdexcept>
#include <vector>

namespace sim::cli {

std::unique_ptr<VcdWriter> open_trace_file(const Options& o, const BoardTraces& board, Machine& m,
                                           std::string& error) {
  std::vector<std::string> traced;  // as the user named them: the VCD keeps the names
  try {
    traced = board.resolve(m.nets());
  } catch (const BoardFileError& e) {
    error = e.what();
    return nullptr;
  }
  for (const std::string& name : o.trace) {
    try {
      // Called only for its exception on an unknown name; the result is not used.
      m.nets().existing(name);
    } catch (const std::invalid_argument& e) {
      error = "--trace " + name + ": " + e.what();
      return nullptr;
    }
    traced.push_back(name);
  }
  const std::string path = o.vcd.empty() ? board.vcd : o.vcd;
  // The message depends on who named the path, so that the user is sent to the option or to the
  // board file.
  if (!path.empty() && traced.empty()) {
    error = o.vcd.empty() ? board.vcd_without_nets() : "--vcd " + path + ": no nets to trace";
    return nullptr;
  }
  if (path.empty() && !traced.empty()) {
    error = o.trace.empty()
                ? board.nets_without_vcd()
                : "--trace: no VCD file to write (--vcd FILE, or vcd in the board file)";
    return nullptr;
  }
  if (path.empty()) {
    // A timescale given on the command line with nothing to write is refused, while one from the
    // board file is ignored.
    if (o.vcd_timescale)
      error = "--vcd-timescale: no VCD file to write (--vcd FILE, or vcd in the board file)";
    return nullptr;
  }
  const Picos timescale = o.vcd_timescale.value_or(board.timescale.value_or(kVcdDefaultTimescale));
  try {
    return std::make_unique<VcdWriter>(path, m.nets(), traced, m.scheduler(), timescale);
  } catch (const std::exception& e) {
    error = "--vcd " + path + ": " + e.what();
    return nullptr;
  }
}

}  // namespace sim::cli
