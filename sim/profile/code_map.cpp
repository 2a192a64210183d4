/*
 * Answers which function and which source line hold an address, by binary search over tables that
 * the constructor sorts beforehand.
 */
#include "profile/code_map.hpp"

#include <algorithm>
#include <utility>

namespace sim::profile {

CodeMap::CodeMap(std::vector<std::string> files, std::vector<Function> functions,
                 std::vector<LineRange> lines, std::vector<BranchSite> branches)
    : files_(std::move(files)),
      functions_(std::move(functions)),
      lines_(std::move(lines)),
      branches_(std::move(branches)) {
  // The sort is stable, so of line ranges with the same start the one given first wins below.
  auto by_start = [](const auto& a, const auto& b) { return a.start < b.start; };
  std::stable_sort(functions_.begin(), functions_.end(), by_start);
  std::stable_sort(lines_.begin(), lines_.end(), by_start);
  std::vector<LineRange> kept;
  for (LineRange r : lines_) {
    // range_at() looks at one range only, so line ranges must not overlap: [0, 8), [2, 6), [4, 12)
    // become [0, 8), [8, 12), the second being left empty.
    if (!kept.empty() && r.start < kept.back().end) r.start = kept.back().end;
    if (r.start < r.end) kept.push_back(r);
  }
  lines_ = std::move(kept);
  std::sort(branches_.begin(), branches_.end(),
            [](const BranchSite& a, const BranchSite& b) { return a.addr < b.addr; });
}

namespace {

// The last range starting at or before `addr`, if it holds `addr`.
template <typename Range>
int range_at(const std::vector<Range>& ranges, std::uint32_t addr) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), addr,
                             [](std::uint32_t a, const Range& r) { return a < r.start; });
  if (it == ranges.begin()) return -1;
  --it;
  // Ranges may have gaps: with [0, 4) and [8, 12), address 6 finds the first, fails its end and
  // gives -1.
  return addr < it->end ? static_cast<int>(it - ranges.begin()) : -1;
}

}  // namespace

int CodeMap::function_at(std::uint32_t addr) const {
  return range_at(functions_, addr);
}

SourceLine CodeMap::line_at(std::uint32_t addr) const {
  const int i = range_at(lines_, addr);
  if (i < 0) return {};
  const LineRange& r = lines_[static_cast<std::size_t>(i)];
  return {r.file, r.line};
}

}  // namespace sim::profile
