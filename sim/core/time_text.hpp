// Simulated times and spans as people read them in messages.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <string>

#include "core/time.hpp"

namespace sim {

// A point in simulated time, as the log writes it: "1.234567 s".
inline std::string seconds_text(Picos t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%" PRIu64 ".%06" PRIu64 " s", t / kPicosPerSecond,
                (t % kPicosPerSecond) / kPicosPerMicro);
  return buf;
}

// A span in the unit that suits it: "500.000 ms", "58.0 us", "2.500 s".
inline std::string span_text(Picos d) {
  char buf[48];
  const double v = static_cast<double>(d);
  if (d >= kPicosPerSecond)
    std::snprintf(buf, sizeof buf, "%.3f s", v / static_cast<double>(kPicosPerSecond));
  else if (d >= kPicosPerMilli)
    std::snprintf(buf, sizeof buf, "%.3f ms", v / static_cast<double>(kPicosPerMilli));
  else if (d >= kPicosPerMicro)
    std::snprintf(buf, sizeof buf, "%.3f us", v / static_cast<double>(kPicosPerMicro));
  else
    std::snprintf(buf, sizeof buf, "%.0f ns", v / 1000.0);
  return buf;
}

}  // namespace sim
