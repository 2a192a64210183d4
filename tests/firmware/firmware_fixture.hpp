// Shared fixture of the firmware tests: the shipped image, booted in the
// simulator, with helpers to call its routines by symbol.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board/machine.hpp"

namespace fwtest {

using sim::kPicosPerMicro;
using sim::kPicosPerMilli;
using sim::kPicosPerSecond;
using sim::Picos;

// RAM the image leaves free below its initialised data: room for the strings
// and buffers a test hands to a routine.
constexpr std::uint32_t kScratch = 0x40000000;
constexpr std::uint32_t kScratchSize = 0x200;

inline const char* const kNorth = "Point robot north, then press 'c'\n";

class Firmware : public ::testing::Test {
 protected:
  sim::Machine m;

  void SetUp() override {
    m.load(FIRMWARE_ELF);
    m.reset();
  }
  // Parts report what they tallied as the machine goes, after a derived
  // fixture's own members (a sink's vectors) are gone: drop those reports.
  ~Firmware() override {
    m.log().set_sink([](sim::Log::Kind, Picos, const std::string&) {});
  }

  // Runs the image until the walkthrough has sent its first prompt and status
  // line: the board is initialised and main is polling for a key. Console
  // output before the call is dropped.
  void boot() {
    m.clear_console_output();
    ASSERT_TRUE(m.run_until_output("Calibrating input is", 2 * kPicosPerSecond))
        << "console so far: " << m.console_text();
    ASSERT_TRUE(m.run_until_output(".\n", 100 * kPicosPerMilli));
  }

  std::uint32_t sym(const std::string& name) { return m.symbol_or_throw(name); }

  // From now on the log's messages, verbose ones too, go to `protocol` when
  // they are protocol complaints and to `info` otherwise.
  void collect_log(std::vector<std::string>& info, std::vector<std::string>& protocol) {
    m.log().set_verbose(true);
    m.log().set_sink([&info, &protocol](sim::Log::Kind k, Picos, const std::string& s) {
      (k == sim::Log::Kind::Protocol ? protocol : info).push_back(s);
    });
  }

  // Calls a routine of the image and insists that it returns.
  std::uint32_t call(const std::string& name, const std::vector<std::uint32_t>& args = {},
                     Picos timeout = 10 * kPicosPerSecond) {
    auto r = m.call(name, args, timeout);
    EXPECT_TRUE(r.has_value()) << name << " did not return";
    return r.value_or(0xDEADBEEF);
  }

  // Places a NUL-terminated string in scratch RAM at `offset` and returns its
  // address.
  std::uint32_t put_string(const std::string& s, std::uint32_t offset = 0) {
    std::vector<std::uint8_t> bytes(s.begin(), s.end());
    bytes.push_back(0);
    m.write_block(kScratch + offset, bytes);
    return kScratch + offset;
  }

  std::string get_string(std::uint32_t addr, std::size_t max = 256) {
    std::string s;
    for (std::size_t i = 0; i < max; ++i) {
      const std::uint8_t c = m.read8(addr + static_cast<std::uint32_t>(i));
      if (c == 0) break;
      s.push_back(static_cast<char>(c));
    }
    return s;
  }

  std::int32_t signed_word(std::uint32_t v) { return static_cast<std::int32_t>(v); }

  double micros(Picos t) { return static_cast<double>(t) / kPicosPerMicro; }
};

}  // namespace fwtest
