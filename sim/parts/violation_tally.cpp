#include "parts/violation_tally.hpp"

#include <cinttypes>
#include <cstdio>

namespace sim {

bool ViolationTally::check(const std::string& what, double measured, double limit, bool below,
                           TallyFormat format) {
  if (below ? measured >= limit : measured <= limit) return false;
  for (Kind& k : kinds_) {
    if (k.what != what) continue;
    ++k.count;
    if (below ? measured < k.worst : measured > k.worst) k.worst = measured;
    return true;
  }
  kinds_.push_back({what, measured, limit, below, format, 1, clock_.now()});
  return true;
}

void ViolationTally::report() {
  for (const Kind& k : kinds_) {
    char text[300];
    const Picos t = k.first;
    char when[48];
    std::snprintf(when, sizeof when, "%" PRIu64 ".%06" PRIu64 " s", t / kPicosPerSecond,
                  (t % kPicosPerSecond) / kPicosPerMicro);
    std::string tail =
        k.count == 1 ? std::string(" (once, at ") + when + ")"
                     : " (worst of " + std::to_string(k.count) + ", the first at " + when + ")";
    std::snprintf(text, sizeof text, "%s: %s %.*f us, %s the %.*f us %s%s", name_.c_str(),
                  k.what.c_str(), k.format.measured, k.worst, k.below ? "under" : "over",
                  k.format.limit, k.limit, k.below ? "minimum" : "maximum", tail.c_str());
    log_.protocol(text);
  }
  kinds_.clear();
}

}  // namespace sim
