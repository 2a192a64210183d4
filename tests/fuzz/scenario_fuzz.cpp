// A scenario file of any content, read and its names checked against a
// machine with no parts: it is read, or refused with ScenarioError (the one
// error the command line reports as bad input).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "board/machine.hpp"
#include "board/scenario_file.hpp"
#include "board/scenario_runner.hpp"
#include "fuzz_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzzing::scratch_file(".toml");
  fuzzing::write_input(path, data, size);
  static sim::Machine machine;
  try {
    const sim::Scenario s = sim::read_scenario_file(path);
    sim::ScenarioRunner(machine, s).check_names();
  } catch (const sim::ScenarioError&) {
    // anything else escaping would be the command line's "internal error"
  }
  return 0;
}
