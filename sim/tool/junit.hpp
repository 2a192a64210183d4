// A JUnit XML report of a scenario run, as CI systems read it: one test
// suite (the scenario), one test case per step, named "FILE:LINE SUMMARY",
// with its simulated time in seconds; a failed step carries a <failure>,
// the steps after it are <skipped/>.
#pragma once

#include <string>
#include <vector>

#include "board/scenario_runner.hpp"

namespace sim::cli {

// Text fit for XML 1.0 content and attribute values: & < > " ' escaped,
// control characters and bytes that are not UTF-8 written as \xNN.
std::string xml_escaped(const std::string& text);

std::string junit_report(const std::string& suite, const std::string& file,
                         const std::vector<StepResult>& results);

// Writes the report; false (errno set) when the file cannot be written.
bool write_junit(const std::string& path, const std::string& report);

}  // namespace sim::cli
