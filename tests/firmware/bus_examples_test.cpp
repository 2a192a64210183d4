// The example programs (the I2C and 1-Wire ones, the minute logger), run by
// the simulator's command line on their board files, and the one-line
// errors for bad device options.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "../support/command.hpp"
#include "../support/examples.hpp"
#include "../support/temp_path.hpp"

namespace {

namespace fs = std::filesystem;

using testsupport::example;
using testsupport::Result;
using testsupport::run;
using testsupport::sim;

// The board file names its EEPROM file relative to itself: a copy of the
// board in a folder of its own keeps its EEPROM there, whatever the working
// directory.
TEST(BusExamples, DataLoggerKeepsItsReadingsInTheEepromFileAcrossRuns) {
  const fs::path dir = testsupport::temp_path("bus_examples_datalogger");
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(BOARDS_DIR "/datalogger.toml", dir / "datalogger.toml");
  const std::string cmd = "cd / && " + sim("--board " + (dir / "datalogger.toml").string() +
                                           " --stop-after 0.3 " + example("datalogger"));
  EXPECT_NE(run(cmd).out.find("datalogger: 1 readings: 1\n"), std::string::npos);
  const Result second = run(cmd);
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_NE(second.out.find("datalogger: 2 readings: 1 2\n"), std::string::npos) << second.out;
  EXPECT_EQ(fs::file_size(dir / "datalogger.eeprom"), 4096u);
  // Its I2Cdelay meets the 400 kHz part's clock: the part reports, at the
  // end of the run, only the two START figures that no delay changes.
  std::size_t reports = 0;
  for (std::size_t at = second.out.find("protocol: "); at != std::string::npos;
       at = second.out.find("protocol: ", at + 1))
    ++reports;
  EXPECT_EQ(reports, 2u) << second.out;
  EXPECT_NE(second.out.find("eeprom24@0x50: START hold (tHD:STA) 0.450 us"), std::string::npos);
  EXPECT_NE(second.out.find("eeprom24@0x50: repeated START set-up (tSU:STA) 0.267 us"),
            std::string::npos);
  fs::remove_all(dir);
}

TEST(BusExamples, ThermometerPrintsTheSensorsTemperature) {
  const Result r = run(
      sim("--board " BOARDS_DIR "/thermometer.toml --stop-after 2.5 " + example("thermometer")));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("temperature: 21.50 C\n"), std::string::npos) << r.out;
  const Result cold =
      run(sim("--attach pullup:P0.5 --attach ds18b20:pin=P0.5,temp=-10.125 "
              "--stop-after 1 " +
              example("thermometer")));
  EXPECT_NE(cold.out.find("temperature: -10.12 C\n"), std::string::npos) << cold.out;
}

// A reading each minute on the minute, numbered on from what the flash file
// kept: two runs of 130 and 70 simulated seconds.
TEST(BusExamples, MinuteLoggerSleepsAMinuteAndCountsOnInTheFlashFile) {
  const fs::path dir = testsupport::temp_path("examples_minute_logger");
  fs::remove_all(dir);
  fs::create_directories(dir);
  const auto cmd = [&](const char* seconds) {
    return sim("--board " BOARDS_DIR "/minute_logger.toml --flash " +
               (dir / "logger.flash").string() + " --rtc 2026-12-20T12:00:00 --stop-after " +
               seconds + " " + example("minute_logger"));
  };
  const Result first = run(cmd("130"));
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_NE(first.out.find("minute_logger: 0 readings so far\nreading 1 at 12:00:00: "),
            std::string::npos)
      << first.out;
  EXPECT_NE(first.out.find("\nreading 2 at 12:01:00: "), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("\nreading 3 at 12:02:00: "), std::string::npos) << first.out;
  EXPECT_EQ(first.out.find("reading 4"), std::string::npos) << first.out;
  EXPECT_EQ(first.out.find("not stored"), std::string::npos) << first.out;
  EXPECT_EQ(fs::file_size(dir / "logger.flash"), 32768u);

  const Result second = run(cmd("70"));
  EXPECT_NE(second.out.find("minute_logger: 3 readings so far\nreading 4 at 12:00:00: "),
            std::string::npos)
      << second.out;
  EXPECT_NE(second.out.find("\nreading 5 at 12:01:00: "), std::string::npos) << second.out;
  fs::remove_all(dir);
}

// Killed at any moment while it writes its readings, the logger leaves its
// flash file as it was or as written, never torn, and the next run leaves
// no temporary file of the killed ones behind. Each run writes five
// readings (a reading a simulated minute): the kills land anywhere from
// the start of the process to the end of an uninterrupted run, timed once
// here, and the slots wrap several times over the thirty runs.
TEST(BusExamples, AMinuteLoggerKilledAtAnyMomentLeavesItsFlashFileWhole) {
  const fs::path dir = testsupport::temp_path("examples_killed_logger");
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string flash = (dir / "logger.flash").string();
  const std::string logger = example("minute_logger");
  const std::string board = BOARDS_DIR "/minute_logger.toml";
  auto start = [&](const std::string& flash_file) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(SIM_EXECUTABLE, SIM_EXECUTABLE, "--console", "none", "--board", board.c_str(),
              "--flash", flash_file.c_str(), "--stop-after", "300", logger.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  };
  const std::string timing_flash = (dir / "timing.flash").string();
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t timed = start(timing_flash);
  int status = -1;
  ::waitpid(timed, &status, 0);
  const auto run_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  fs::remove(timing_flash);
  std::mt19937 random(2103);
  for (int i = 0; i < 30; ++i) {
    const pid_t pid = start(flash);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (run_us + 1)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    if (fs::exists(flash)) {
      EXPECT_EQ(fs::file_size(flash), 32768u) << "after kill " << i;
    }
  }
  const Result next =
      run(sim("--board " + board + " --flash " + flash + " --stop-after 0.2 " + logger));
  EXPECT_EQ(next.status, 0) << next.out;
  EXPECT_NE(next.out.find("readings so far"), std::string::npos) << next.out;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"logger.flash"});
  fs::remove_all(dir);
}

TEST(BusExamples, VerboseRunsLogEachTransaction) {
  const Result r = run(sim("--verbose --board " BOARDS_DIR "/thermometer.toml --stop-after 1 " +
                           example("thermometer")));
  EXPECT_NE(r.out.find("ds18b20 28-0000001a2b3c: convert, 21.50 C"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ds18b20 28-0000001a2b3c: read scratchpad, 21.5000 C"), std::string::npos);
}

TEST(BusExamples, BadDeviceOptionsGiveOneLineAndExitCode2) {
  const fs::path small = testsupport::temp_path("bus_examples_small.eeprom");
  std::ofstream(small) << "too short";
  struct Case {
    std::string option, reason;
  };
  const Case cases[] = {
      {"eeprom24:sda=P0.6,scl=P0.7,size=24c03", "size=24c03 is not one of"},
      {"eeprom24:sda=P0.6,scl=P0.7,addr=0x58", "addr=0x58 must be from 0x50 to 0x57"},
      {"eeprom24:sda=P0.6,scl=P0.7,file=" + small.string(), "file=" + small.string() + " holds"},
      {"eeprom24:sda=P0.6,scl=P0.7,file=" + fs::temp_directory_path().string(),
       "cannot read file=" + fs::temp_directory_path().string()},
      {"ds18b20:pin=P0.5,temp=130", "temp=130 must be from -55 to 125"},
      {"ds18b20:pin=P0.5,serial=0x1000000000000",
       "serial=0x1000000000000 must be from 0x0 to 0xFFFFFFFFFFFF"},
      {"ds1307:sda=P0.6,scl=P0.7,start=2024-02-30T00:00:00",
       "start=2024-02-30T00:00:00 must be a date"},
      {"hold:net=P0.7,at=5ms", "at=5ms: span '5ms': no '-' between the times"},
      {"hold:net=P0.7,at=0ms-10ms/5ms-20ms",
       "span '5ms-20ms': it starts before the span before it ends"},
  };
  for (const auto& c : cases) {
    testsupport::expect_one_line_error(
        sim("--attach " + c.option + " --stop-after 0.01 " + example("thermometer")), c.option,
        c.reason);
  }
  fs::remove(small);
}

}  // namespace
