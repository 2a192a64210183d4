// Shared helpers of the core tests: a machine booted on one of the small
// images of images/, and code sequences placed in RAM to call.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "board/machine.hpp"

namespace coretest {

using sim::kPicosPerMicro;
using sim::kPicosPerMilli;
using sim::kPicosPerSecond;
using sim::Mode;
using sim::Picos;

inline std::string image(const std::string& name) {
  return std::string(CORE_IMAGE_DIR) + "/" + name;
}

// A directory of this test process's own (ending in '/') for files a test
// writes: test programs run side by side, and so may other checkouts.
inline const std::string& scratch_dir() {
  static const std::string dir = [] {
    std::string tmpl = ::testing::TempDir() + "lpc2103-test-XXXXXX";
    const char* made = ::mkdtemp(tmpl.data());
    return made ? std::string(made) + "/" : ::testing::TempDir();
  }();
  return dir;
}

constexpr std::uint32_t kI = 0x80, kF = 0x40, kT = 0x20, kModeMask = 0x1F;
constexpr std::uint32_t kCode = 0x40001000;       // free RAM for test code
constexpr std::uint32_t kUndecoded = 0x00100000;  // reserved space

constexpr std::uint32_t kArmBxLr = 0xE12FFF1E;
constexpr std::uint16_t kThumbBxLr = 0x4770;

class Booted : public ::testing::Test {
 protected:
  explicit Booted(std::string name = "exceptions.elf", sim::MachineOptions opts = {})
      : m(opts), name_(std::move(name)) {}

  void SetUp() override {
    m.load(image(name_));
    m.reset();
    ASSERT_TRUE(m.run_to("main", 20 * kPicosPerMilli)) << "image did not reach main";
  }

  std::uint32_t sym(const std::string& s) { return m.symbol_or_throw(s); }

  void put_arm(const std::vector<std::uint32_t>& words, std::uint32_t at = kCode) {
    std::vector<std::uint8_t> bytes;
    for (auto w : words)
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    m.write_block(at, bytes);
  }

  void put_thumb(const std::vector<std::uint16_t>& halves, std::uint32_t at = kCode) {
    std::vector<std::uint8_t> bytes;
    for (auto h : halves) {
      bytes.push_back(static_cast<std::uint8_t>(h));
      bytes.push_back(static_cast<std::uint8_t>(h >> 8));
    }
    m.write_block(at, bytes);
  }

  // Switches the CPU to `mode` (IRQ/FIQ masked unless said otherwise).
  void enter_mode(Mode mode, std::uint32_t masks = kI | kF) {
    m.set_cpsr((m.cpsr() & ~(kModeMask | kI | kF | kT)) | static_cast<std::uint32_t>(mode) | masks);
  }

  sim::Machine m;

 private:
  std::string name_;
};

}  // namespace coretest
