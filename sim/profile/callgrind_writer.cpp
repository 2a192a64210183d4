/*
 * Writes a profile in the callgrind text format, with instructions, cycles and wait cycles as its
 * three costs. write_callgrind() first sorts the per-address counts and the call arcs by the
 * function they lie in, then has a Writer print the header and one block per function. Within a
 * block come the function's own costs by source line, followed by its calls with their inclusive
 * costs. The Writer remembers the current file, because cost lines carry a line number alone.
 */
#include "profile/callgrind_writer.hpp"

#include <map>
#include <utility>
#include <vector>

namespace sim::profile {

namespace {

constexpr const char* kNoSymbol = "(no symbol)";
constexpr const char* kNoFile = "???";

// Ordered by file before line, so a function's lines from one file stay together and at_file()
// needs few switches.
struct Place {
  int file;
  unsigned line;
  bool operator<(const Place& o) const { return std::pair(file, line) < std::pair(o.file, o.line); }
};

struct FunctionCosts {
  std::map<Place, Costs> lines;
  // Points into the ProfileResult's arcs, which must stay in place until the writing is done.
  std::vector<const CallArc*> calls;
};

class Writer {
 public:
  Writer(std::ostream& out, const CodeMap& code) : out_(out), code_(code) {}

  void header(const std::string& command, const Costs& total) {
    out_ << "# callgrind format\nversion: 1\ncreator: lpc2103-sim\n";
    out_ << "cmd: " << command << "\npart: 1\n\npositions: line\n";
    out_ << "event: Ir : Instructions\n";
    out_ << "event: Cycles : Processor cycles (wait states and waits included)\n";
    out_ << "event: Wait : Cycles in fast-forwarded waiting loops\n";
    out_ << "events: Ir Cycles Wait\n";
    out_ << "summary: " << total.instructions << ' ' << total.cycles << ' ' << total.wait << "\n\n";
  }

  void function(int f, const FunctionCosts& c) {
    // Matches the "fl=" line written next, so at_file() stays quiet until a line comes from
    // another file.
    file_ = file_of(f);
    out_ << "fl=" << file_name(file_) << "\nfn=" << name_of(f) << '\n';
    for (const auto& [place, costs] : c.lines) {
      at_file(place.file);
      out_ << place.line << ' ' << costs.instructions << ' ' << costs.cycles << ' ' << costs.wait
           << '\n';
    }
    for (const CallArc* a : c.calls) {
      const SourceLine site = code_.line_at(a->site);
      // The cost line of a call belongs to the call site, so its file is set before the callee is
      // named; "cfi=" names the callee's file and leaves file_ as it is.
      at_file(site.file);
      out_ << "cfi=" << file_name(file_of(a->callee)) << "\ncfn=" << name_of(a->callee) << '\n';
      out_ << "calls=" << a->calls << ' ' << first_line(a->callee) << '\n';
      out_ << site.line << ' ' << a->inclusive.instructions << ' ' << a->inclusive.cycles << ' '
           << a->inclusive.wait << '\n';
    }
    out_ << '\n';
  }

 private:
  int file_of(int f) const {
    if (f < 0) return -1;
    return code_.line_at(code_.functions()[static_cast<std::size_t>(f)].start).file;
  }
  unsigned first_line(int f) const {
    if (f < 0) return 0;
    return code_.line_at(code_.functions()[static_cast<std::size_t>(f)].start).line;
  }
  std::string file_name(int file) const {
    return file < 0 ? kNoFile : code_.files()[static_cast<std::size_t>(file)];
  }
  std::string name_of(int f) const {
    return f < 0 ? kNoSymbol : code_.functions()[static_cast<std::size_t>(f)].name;
  }
  // Code inlined from another file is told under that file.
  void at_file(int file) {
    if (file == file_) return;
    file_ = file;
    out_ << "fi=" << file_name(file) << '\n';
  }

  std::ostream& out_;
  const CodeMap& code_;
  int file_ = -1;
};

}  // namespace

void write_callgrind(std::ostream& out, const ProfileResult& r, const CodeMap& code,
                     const std::string& command) {
  std::map<int, FunctionCosts> functions;  // "(no symbol)" (-1) first
  for (const AddressCount& a : r.addresses) {
    const SourceLine l = code.line_at(a.addr);
    functions[code.function_at(a.addr)].lines[{l.file, l.line}] += a.self;
  }
  // Filed under the function that holds the call site, the caller; the callee is looked up when
  // the arc is printed.
  for (const CallArc& a : r.arcs) functions[code.function_at(a.site)].calls.push_back(&a);
  Writer w(out, code);
  w.header(command, r.total);
  for (const auto& [f, costs] : functions) w.function(f, costs);
}

}  // namespace sim::profile
