// The library's own start-up makes no report: the shipped image and every
// example, booted on its board file for two simulated seconds, leave stderr
// empty but for what the example's own use of a bus provokes. One test per
// image (the build names the examples: EXAMPLES), and one that these are
// every example built.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/command.hpp"
#include "../support/examples.hpp"
#include "../support/temp_path.hpp"

namespace {

namespace fs = std::filesystem;

// Reports an example's design provokes, each the start of its text after
// "protocol: ". The I2C statements' START and repeated START have no stall,
// and the 1-Wire read slot's low pulse is as short as the code makes it (see
// README.md): the parts say so at the end of the run.
const std::map<std::string, std::vector<std::string>> kProvoked = {
    {"datalogger",
     {"eeprom24@0x50: START hold (tHD:STA) 0.450 us, under the 0.600 us minimum",
      "eeprom24@0x50: repeated START set-up (tSU:STA) 0.267 us, under the 0.600 us minimum"}},
    {"thermometer", {"ds18b20 28-0000001a2b3c: read slot low 0.40 us, under the 1 us minimum"}},
};

std::vector<std::string> lines_of(const std::string& text, char separator = '\n') {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line, separator);) out.push_back(line);
  return out;
}

std::vector<std::string> examples() {
  return lines_of(EXAMPLES, ',');
}

// "compass" and every example, by name.
std::vector<std::string> images() {
  std::vector<std::string> names{"compass"};
  for (const std::string& name : examples()) names.push_back(name);
  return names;
}

std::string image_of(const std::string& name) {
  return name == "compass" ? std::string(FIRMWARE_ELF) : testsupport::example(name.c_str());
}

// stderr alone: stdout (the console) goes nowhere. The board file runs as a
// copy in `dir`, so the files it names (an EEPROM's contents, a WAV) land
// there and not beside the shipped boards.
testsupport::Result stderr_of(const fs::path& dir, const std::string& image,
                              const std::string& shipped_board) {
  std::string board_option;
  if (fs::exists(shipped_board)) {
    const fs::path board = dir / fs::path(shipped_board).filename();
    fs::copy_file(shipped_board, board, fs::copy_options::overwrite_existing);
    board_option = "--board " + board.string() + " ";
  }
  return testsupport::run(
      "{ cd " + dir.string() + " && " +
      testsupport::sim("--rtc 2026-12-20T12:00:00 --stop-after 2 " + board_option + image) +
      " 2>&1 >/dev/null </dev/null; }");
}

TEST(QuietStartImages, AreTheShippedImageAndEveryExampleBuilt) {
  std::set<std::string> built;
  for (const auto& entry :
       fs::directory_iterator(fs::path(FIRMWARE_ELF).parent_path() / "examples"))
    if (entry.path().extension() == ".elf") built.insert(entry.path().stem());
  const std::vector<std::string> named = examples();
  EXPECT_EQ(std::set<std::string>(named.begin(), named.end()), built);
  for (const auto& [name, _] : kProvoked) EXPECT_TRUE(built.count(name)) << name << " not built";
}

class QuietStart : public ::testing::TestWithParam<std::string> {};

TEST_P(QuietStart, BootsOnItsBoardWithoutReports) {
  const std::string name = GetParam();
  const fs::path dir = testsupport::temp_path("quiet_start_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  const testsupport::Result r =
      stderr_of(dir, image_of(name), std::string(BOARDS_DIR) + "/" + name + ".toml");
  EXPECT_EQ(r.status, 0) << r.out;
  const auto provoked = kProvoked.find(name);
  std::set<std::string> expected;
  if (provoked != kProvoked.end())
    expected.insert(provoked->second.begin(), provoked->second.end());
  std::set<std::string> seen;
  for (const std::string& line : lines_of(r.out)) {
    bool allowed = false;
    for (const std::string& e : expected)
      if (line.find("protocol: " + e) != std::string::npos) {
        allowed = true;
        seen.insert(e);
      }
    EXPECT_TRUE(allowed) << "unexpected report: " << line;
  }
  EXPECT_EQ(seen, expected) << r.out;
  fs::remove_all(dir);
}

// Each test is named after its image.
std::string image_name(const ::testing::TestParamInfo<std::string>& image) {
  return image.param;
}

INSTANTIATE_TEST_SUITE_P(Images, QuietStart, ::testing::ValuesIn(images()), image_name);

}  // namespace
