// The chip's clock tree as the rest of the simulator sees it.
//
// The system control block (PLL, VPBDIV, power-down) is the only writer. The
// CPU reads CCLK to turn cycles into time; peripherals read PCLK and
// subscribe to changes so that lazily computed counters can be rebased at
// the instant the frequency changes. Both read 0 while the oscillator is
// stopped (power-down): whatever counts them stands still.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace sim {

class ClockTree {
 public:
  // The chip's oscillator runs at the board's crystal: CCLK until the PLL is
  // connected, PCLK a quarter of it until VPBDIV is written.
  explicit ClockTree(std::uint32_t oscillator_hz)
      : oscillator_hz_(oscillator_hz), cclk_hz_(oscillator_hz), pclk_hz_(oscillator_hz / 4) {}

  std::uint32_t oscillator_hz() const { return oscillator_hz_; }
  std::uint32_t cclk_hz() const { return cclk_hz_; }
  std::uint32_t pclk_hz() const { return pclk_hz_; }
  bool stopped() const { return cclk_hz_ == 0; }

  // Called before the new frequencies take effect, with the old ones still
  // readable, so a listener can settle its state at the old rate first.
  void on_change(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

  void set(std::uint32_t cclk_hz, std::uint32_t pclk_hz) {
    if (cclk_hz == cclk_hz_ && pclk_hz == pclk_hz_) return;
    for (auto& l : listeners_) l();
    cclk_hz_ = cclk_hz;
    pclk_hz_ = pclk_hz;
  }

 private:
  std::uint32_t oscillator_hz_;
  std::uint32_t cclk_hz_;
  std::uint32_t pclk_hz_;  // VPBDIV reset value 0: CCLK/4
  std::vector<std::function<void()>> listeners_;
};

}  // namespace sim
