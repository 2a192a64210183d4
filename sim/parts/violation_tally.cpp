/*
 * Gathers a part's violations by kind and reports the worst of each. check() compares a figure
 * with its limit and passes a violation to note(), which parts may also call directly; report()
 * prints the kinds and empties the list.
 */
#include "parts/violation_tally.hpp"

#include <cinttypes>
#include <cstdio>

namespace sim {

bool ViolationTally::check(const std::string& what, double measured, double limit, bool below,
                           TallyFormat format) {
  if (below ? measured >= limit : measured <= limit) return false;
  char text[200];
  std::snprintf(text, sizeof text, "%s %.*f us, %s the %.*f us %s", what.c_str(), format.measured,
                measured, below ? "under" : "over", format.limit, limit,
                below ? "minimum" : "maximum");
  // Larger badness means worse, so figures under a minimum are negated: 0.400 us (-0.4) outranks
  // 0.550 us (-0.55).
  note(what, below ? -measured : measured, text);
  return true;
}

void ViolationTally::note(const std::string& what, double badness, std::string text) {
  log_.info(name_ + ": " + text);  // each one as it happens, at --verbose
  for (Kind& k : kinds_) {
    if (k.what != what) continue;
    ++k.count;
    // On a tie the earlier text stays. The time of the first case is left alone even when a later
    // one is worse.
    if (badness > k.badness) {
      k.badness = badness;
      k.text = std::move(text);
    }
    return;
  }
  kinds_.push_back({what, std::move(text), badness, 1, clock_.now()});
}

void ViolationTally::report() {
  for (const Kind& k : kinds_) {
    char when[48];
    std::snprintf(when, sizeof when, "%" PRIu64 ".%06" PRIu64 " s", k.first / kPicosPerSecond,
                  (k.first % kPicosPerSecond) / kPicosPerMicro);
    const std::string tail =
        k.count == 1 ? std::string(" (once, at ") + when + ")"
                     : " (worst of " + std::to_string(k.count) + ", the first at " + when + ")";
    log_.protocol(name_ + ": " + k.text + tail);
  }
  // Emptied so that the report from the destructor does not repeat these lines.
  kinds_.clear();
}

}  // namespace sim
