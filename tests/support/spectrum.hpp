// The strength of single frequencies in a sound sampled at 44.1 kHz, for
// tests that check the pitch of what a pin played.
#pragma once

#include <cmath>
#include <vector>

namespace testsupport {

// Power of the signal at `hz` (one DFT bin, mean removed).
inline double power_at(const std::vector<double>& x, double hz) {
  double mean = 0;
  for (double v : x) mean += v;
  mean /= static_cast<double>(x.size());
  double re = 0, im = 0;
  for (std::size_t n = 0; n < x.size(); ++n) {
    const double phase = 2 * 3.14159265358979 * hz * static_cast<double>(n) / 44'100;
    re += (x[n] - mean) * std::cos(phase);
    im += (x[n] - mean) * std::sin(phase);
  }
  return re * re + im * im;
}

// The frequency of the strongest component between `from` and `to` Hz, in
// steps of 0.5 Hz.
inline double peak(const std::vector<double>& x, double from, double to) {
  double best = from, best_power = -1;
  for (double f = from; f <= to; f += 0.5) {
    const double p = power_at(x, f);
    if (p > best_power) {
      best_power = p;
      best = f;
    }
  }
  return best;
}

}  // namespace testsupport
