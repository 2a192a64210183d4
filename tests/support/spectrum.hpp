// The strength of single frequencies in a sound sampled at 44.1 kHz, for
// tests that check the pitch of what a pin played.
#pragma once

#include <cmath>
#include <vector>

namespace testsupport {

// Power of the signal at `hz` (one DFT bin, mean removed), by Goertzel's
// recurrence: the same sum as with a cosine and a sine per sample, at one
// multiply-add per sample.
inline double power_at(const std::vector<double>& x, double hz) {
  double mean = 0;
  for (double v : x) mean += v;
  mean /= static_cast<double>(x.size());
  const double coeff = 2 * std::cos(2 * 3.14159265358979 * hz / 44'100);
  double s1 = 0, s2 = 0;
  for (double v : x) {
    const double s0 = (v - mean) + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - coeff * s1 * s2;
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
