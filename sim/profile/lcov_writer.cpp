/*
 * Turns per-address execution counts into lcov records, one per source file. The code map's line
 * ranges, functions and branch sites are each matched with the counts and gathered into a slot per
 * file, indexed by the map's file number. Only then is each slot written out, because a record
 * groups its entries by kind and closes each group with totals. Ordered maps keyed by line make
 * the output ascend by line number.
 */
#include "profile/lcov_writer.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace sim::profile {

namespace {

struct Branch {
  std::uint32_t addr;
  bool ran;
  std::uint64_t taken, not_taken;
};

struct FunctionCount {
  unsigned line;
  // Borrowed, not copied: the string must stay alive until the record is written.
  const std::string* name;
  std::uint64_t calls;
};

struct FileCoverage {
  std::map<unsigned, std::uint64_t> lines;
  std::vector<FunctionCount> functions;
  std::map<unsigned, std::vector<Branch>> branches;
};

class Counts {
 public:
  explicit Counts(const ProfileResult& r) : a_(r.addresses) {}
  // The address counts in [lo, hi).
  template <typename F>
  void each(std::uint32_t lo, std::uint32_t hi, F&& f) const {
    // The binary search relies on the counts being sorted by ascending address.
    auto it = std::lower_bound(a_.begin(), a_.end(), lo,
                               [](const AddressCount& c, std::uint32_t a) { return c.addr < a; });
    for (; it != a_.end() && it->addr < hi; ++it) f(*it);
  }
  const AddressCount* at(std::uint32_t addr) const {
    const AddressCount* found = nullptr;
    each(addr, addr + 1, [&](const AddressCount& c) { found = &c; });
    return found;
  }

 private:
  const std::vector<AddressCount>& a_;
};

void write_file(std::ostream& out, const std::string& name, const FileCoverage& f) {
  out << "TN:\nSF:" << name << '\n';
  unsigned hit = 0;
  for (const FunctionCount& fn : f.functions) out << "FN:" << fn.line << ',' << *fn.name << '\n';
  for (const FunctionCount& fn : f.functions) {
    out << "FNDA:" << fn.calls << ',' << *fn.name << '\n';
    if (fn.calls > 0) ++hit;
  }
  out << "FNF:" << f.functions.size() << '\n';
  out << "FNH:" << hit << '\n';
  unsigned branches = 0, branches_hit = 0;
  for (const auto& [line, sites] : f.branches) {
    for (std::size_t block = 0; block < sites.size(); ++block) {
      const Branch& b = sites[block];
      const std::uint64_t counts[2] = {b.taken, b.not_taken};
      for (int way = 0; way < 2; ++way) {
        out << "BRDA:" << line << ',' << block << ',' << way << ',';
        if (b.ran)
          out << counts[way];
        else
          out << '-';
        out << '\n';
        ++branches;
        if (b.ran && counts[way] > 0) ++branches_hit;
      }
    }
  }
  out << "BRF:" << branches << "\nBRH:" << branches_hit << '\n';
  unsigned lines_hit = 0;
  for (const auto& [line, count] : f.lines) {
    out << "DA:" << line << ',' << count << '\n';
    if (count > 0) ++lines_hit;
  }
  out << "LF:" << f.lines.size() << "\nLH:" << lines_hit << "\nend_of_record\n";
}

}  // namespace

void write_lcov(std::ostream& out, const ProfileResult& r, const CodeMap& code,
                const std::function<bool(const std::string&)>& keep) {
  const Counts counts(r);
  std::vector<FileCoverage> files(code.files().size());
  for (const LineRange& l : code.lines()) {
    // Indexing creates the entry at 0, so a line with no counts is still listed as unreached.
    std::uint64_t& n = files[static_cast<std::size_t>(l.file)].lines[l.line];
    // Several ranges can share a line; taking the maximum keeps counts of 1, 10 and 10 at 10,
    // where a sum would give 21.
    counts.each(l.start, l.end, [&](const AddressCount& c) { n = std::max(n, c.runs); });
  }
  for (const Function& f : code.functions()) {
    const SourceLine l = code.line_at(f.start);
    if (l.file < 0 || f.name.front() == '(') continue;  // a vector, no function of the source
    const AddressCount* c = counts.at(f.start);
    files[static_cast<std::size_t>(l.file)].functions.push_back({l.line, &f.name, c ? c->runs : 0});
  }
  for (const BranchSite& b : code.branches()) {
    const SourceLine l = code.line_at(b.addr);
    if (l.file < 0) continue;
    const AddressCount* c = counts.at(b.addr);
    const bool ran = c && c->runs > 0;
    // With 10 runs and 7 taken, this stores 7 and 3.
    files[static_cast<std::size_t>(l.file)].branches[l.line].push_back(
        {b.addr, ran, ran ? c->taken : 0, ran ? c->runs - c->taken : 0});
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].lines.empty() || (keep && !keep(code.files()[i]))) continue;
    write_file(out, code.files()[i], files[i]);
  }
}

}  // namespace sim::profile
