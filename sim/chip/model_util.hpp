// Small helpers shared by the peripheral models: message text for the log
// (built only on the reporting path, never per access) and a ClockTree
// subscription that cannot outlive its model.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/clock_tree.hpp"
#include "core/hex.hpp"

namespace sim {

// "UART0: read of reserved offset 0x40"
inline std::string reserved_access(std::string_view block, bool write, std::uint32_t offset) {
  return std::string(block) + (write ? ": write to" : ": read of") + " reserved offset " +
         hex(offset);
}

inline std::string read_only(std::string_view block, std::string_view reg, std::uint32_t value) {
  return std::string(block) + ": write of " + hex(value) + " to read-only " + std::string(reg) +
         " ignored";
}

inline std::string write_only(std::string_view block, std::string_view reg) {
  return std::string(block) + ": read of write-only " + std::string(reg) + " (reads 0)";
}

// ClockTree keeps its listeners for ever; a model registers through this so
// that a frequency change after the model is gone calls nothing.
class ClockSubscription {
 public:
  ClockSubscription(ClockTree& clocks, std::function<void()> fn)
      : fn_(std::make_shared<std::function<void()>>(std::move(fn))) {
    clocks.on_change([weak = std::weak_ptr<std::function<void()>>(fn_)] {
      if (auto f = weak.lock()) (*f)();
    });
  }

 private:
  std::shared_ptr<std::function<void()>> fn_;
};

}  // namespace sim
