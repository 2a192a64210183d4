// A board file of any content, read onto a fresh machine and its traces
// resolved: it wires the board, or is refused with BoardFileError (the one
// error the command line reports as bad input). Building a machine costs far
// more than reading a file, and a file that is not TOML (or not of a board
// file's shape) is refused before the reader touches the machine, so such
// files share one machine that is never wired.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <toml.hpp>
#include <vector>

#include "board/board_file.hpp"
#include "board/machine.hpp"
#include "board/toml_shape.hpp"
#include "core/utf8.hpp"
#include "fuzz_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzzing::scratch_file(".toml");
  fuzzing::write_input(path, data, size);
  static sim::Machine unwired;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The shape check comes first, as in the reader: text nested too deep
  // would overflow the TOML reader's stack here as well.
  bool is_toml =
      sim::first_invalid_utf8(bytes) == std::string_view::npos && !sim::check_toml_shape(bytes);
  if (is_toml) {
    try {
      std::istringstream text{std::string(bytes)};
      (void)toml::parse<toml::discard_comments, std::map, std::vector>(text, path);
    } catch (const std::exception&) {
      is_toml = false;
    }
  }
  std::optional<sim::Machine> fresh;
  sim::Machine& machine = is_toml ? fresh.emplace() : unwired;
  try {
    const sim::BoardTraces traces = sim::load_board_file(path, machine);
    traces.resolve(machine.nets());
  } catch (const sim::BoardFileError&) {
    // anything else escaping would be the command line's "internal error"
  }
  return 0;
}
