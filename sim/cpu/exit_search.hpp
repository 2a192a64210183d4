// The search the poll rules share (poll_skip.hpp, poll_cycle.hpp) for the
// first iteration of a loop that leaves it, iterations being probed, that
// is interpreted on a copy at their own times.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace sim {

// The last iteration known to stay, with its probe (the CPU lands at the
// next one), and the first that leaves, where the search reached one.
template <typename Probe>
struct ExitSearch {
  std::uint64_t stay;
  Probe stay_probe;
  std::optional<std::uint64_t> exit;
};

// From iteration `lo`, known to stay (probed `lo_p`), steps that double
// until an iteration leaves or `limit` - 1 is reached, then halving between
// the last that stays and the first that leaves (or from `known_exit` at
// once). A probe whose values are not `rising(earlier, later)` from the one
// before, nor towards the one after, ends the search at the last that
// stays. Nothing when a probe cannot tell. `probe(k)` probes iteration k;
// a Probe has an `outcome` of Stay, Exit or Unknown.
template <typename Probe, typename ProbeAt, typename Rising>
std::optional<ExitSearch<Probe>> search_exit(
    std::uint64_t lo, Probe lo_p, std::uint64_t limit,
    std::optional<std::pair<std::uint64_t, std::type_identity_t<Probe>>> known_exit, ProbeAt probe,
    Rising rising) {
  using Outcome = decltype(lo_p.outcome);
  std::uint64_t hi = 0, step = 1;
  Probe hi_p{};
  if (known_exit) std::tie(hi, hi_p) = *known_exit;
  while (!known_exit && lo + 1 < limit) {
    hi = std::min(lo + step, limit - 1);
    Probe p = probe(hi);
    if (p.outcome == Outcome::Unknown) return std::nullopt;
    if (!rising(lo_p, p)) return ExitSearch<Probe>{lo, lo_p, std::nullopt};
    if (p.outcome == Outcome::Exit) {
      known_exit.emplace(hi, p);
      hi_p = p;
      break;
    }
    lo = hi;
    lo_p = p;
    step *= 2;
  }
  if (!known_exit) return ExitSearch<Probe>{lo, lo_p, std::nullopt};
  while (hi - lo > 1) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    Probe p = probe(mid);
    if (p.outcome == Outcome::Unknown) return std::nullopt;
    if (!rising(lo_p, p) || !rising(p, hi_p)) return ExitSearch<Probe>{lo, lo_p, std::nullopt};
    if (p.outcome == Outcome::Exit) {
      hi = mid;
      hi_p = p;
    } else {
      lo = mid;
      lo_p = p;
    }
  }
  return ExitSearch<Probe>{lo, lo_p, hi};
}

}  // namespace sim
