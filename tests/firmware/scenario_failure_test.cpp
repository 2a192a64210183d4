// A broken program fails its scenario with one clear line: the walkthrough's
// own scenario (scenarios/compass.toml) run against the real image with one
// expectation the image does not meet, as a program with a wrong pulse width
// or a missing line would not meet it. And the command line's expectations
// on the walkthrough, met and missed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../support/command.hpp"
#include "../support/temp_path.hpp"

namespace {

std::string walkthrough_scenario() {
  std::ifstream in(std::string(SCENARIOS_DIR) + "/compass.toml");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(ScenarioFailure, TheFirstUnmetStepIsNamedWithWhatItSaw) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    const char* line;  // the FAIL line from the step's place on
  };
  const Case cases[] = {
      {"wrong_width", "width = \"500ms\"", "width = \"400ms\"",
       ":30: expect_pulse pin10 low 400.000 ms +-1.000 ms: not within 1.000 s; saw 1 low pulse, "
       "0 matching; the last 500."},
      {"missing_line", "\"The compass has been calibrated.\\n\"",
       "\"The compass is calibrated.\\n\"",
       ":87: expect \"The compass is calibrated.\\n\": not within 100.000 ms; the console's "
       "last line: \"Calibrating input is HIGH.\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = testsupport::temp_path(std::string(c.name) + ".toml").string();
    std::string text = replaced(walkthrough_scenario(), c.from, c.to);
    text = replaced(text, "board = \"../boards/",
                    "board = \"" + std::string(SCENARIOS_DIR) + "/../boards/");
    std::ofstream(path) << text;
    const testsupport::Result r = testsupport::run(
        std::string(SIM_EXECUTABLE) + " --console none --scenario " + path + " " + FIRMWARE_ELF);
    EXPECT_EQ(r.status, 1) << r.out;
    const std::size_t fail = r.out.find("FAIL ");
    ASSERT_NE(fail, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(path + c.line, fail), r.out.find("  ", fail) + 2) << r.out;
    std::filesystem::remove(path);
  }
}

// The command line's expectations on the walkthrough: met with a module
// that calibrates, missed with one that fails, in simulated time.
TEST(WalkthroughExpectations, PassWithTheCompassAndFailWithoutIt) {
  const std::string run = std::string(SIM_EXECUTABLE) + " --console none --input cccc " +
                          "--expect 'Point robot east' --expect 'The compass has been " +
                          "calibrated.' --fail-on 'Abort' --timeout 10 --attach ";
  const std::string wiring = "compass:cal=pin10,status=pin11";
  const testsupport::Result good = testsupport::run(run + wiring + " " + FIRMWARE_ELF);
  EXPECT_EQ(good.status, 0) << good.out;
  EXPECT_EQ(good.out, "") << "nothing on stderr, stdout dropped";

  const testsupport::Result bad = testsupport::run(run + wiring + ",fail=1 " + FIRMWARE_ELF);
  EXPECT_EQ(bad.status, 1) << bad.out;
  EXPECT_EQ(bad.out,
            "lpc2103-sim: --expect \"The compass has been calibrated.\" not seen by 10.000000 s "
            "(1 of 2 expected texts seen)\n");
}

}  // namespace
