// Scenario files: TOML, read as board files are (board/toml_reader.hpp).
//
//   board = "../boards/compass.toml"   # paths from the scenario's folder
//   image = "../build/firmware/compass.elf"
//   within = "5s"                      # default limit of waiting steps (10 s)
//   rtc = "2026-12-20T12:00:00"        # the RTC's start (this one by default)
//
//   [[step]]                           # one action key, then its settings
//   expect = "Point robot north"
//   within = "1s"
//
// The actions and their settings are in sim/README.md, "Scenarios". Every
// error is one line "PATH:LINE: ..." naming the key at fault.
#pragma once

#include <stdexcept>
#include <string>

#include "board/scenario.hpp"

namespace sim {

class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Scenario read_scenario_file(const std::string& path);  // throws ScenarioError

}  // namespace sim
