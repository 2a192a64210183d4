// Guards the run loop against restarting the emulator for ever without the
// simulated clock moving (a guest state the executor cannot make run would
// otherwise spin the host at full speed, deaf to every way of ending the run).
// Any cycle or PC change between two restarts counts as progress.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace sim {

// The run could not go on: no instruction ran and no time passed.
class NoProgress : public std::runtime_error {
 public:
  explicit NoProgress(std::uint32_t pc) : std::runtime_error(message(pc)), pc_(pc) {}
  std::uint32_t pc() const { return pc_; }

 private:
  static std::string message(std::uint32_t pc) {
    char text[96];
    std::snprintf(text, sizeof text, "no progress in simulated time at PC 0x%08X: run stopped",
                  static_cast<unsigned>(pc));
    return text;
  }
  std::uint32_t pc_;
};

class ProgressWatch {
 public:
  // Far more restarts in a row than any real stop sequence makes.
  static constexpr unsigned kLimit = 10000;

  // After each restart of the emulator; throws NoProgress after kLimit
  // restarts in a row at the same cycle count and PC.
  void after_restart(std::uint64_t cycles, std::uint32_t pc) {
    if (cycles != cycles_ || pc != pc_) {
      cycles_ = cycles;
      pc_ = pc;
      still_ = 0;
      return;
    }
    if (++still_ >= kLimit) {
      still_ = 0;
      throw NoProgress(pc);
    }
  }

 private:
  std::uint64_t cycles_ = ~0ull;
  std::uint32_t pc_ = 0;
  unsigned still_ = 0;
};

}  // namespace sim
