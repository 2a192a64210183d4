/*
 * Turns a fault into one line of text: time, kind, place and, for a data abort or stray IRQ, what
 * was involved. report() keys each fault by kind and address, gives the line for the first and
 * only counts the later ones; repeats() turns those counts into lines afterwards. Both build on
 * summary(), so they name the place alike.
 */
#include "board/fault_report.hpp"

#include <cinttypes>
#include <cstdio>

#include "core/hex.hpp"

namespace sim {

std::string_view fault_kind_name(FaultKind kind) {
  switch (kind) {
    case FaultKind::Undefined: return "undefined instruction";
    case FaultKind::PrefetchAbort: return "prefetch abort";
    case FaultKind::DataAbort: return "data abort";
    case FaultKind::StrayIrq: return "stray IRQ";
    case FaultKind::Fiq: return "fast interrupt (FIQ)";
    case FaultKind::Swi: return "software interrupt (SWI)";
  }
  return "fault";
}

namespace {

std::string channel_list(std::uint32_t channels) {
  std::string s;
  for (unsigned c = 0; c < 32; ++c) {
    if (!(channels >> c & 1)) continue;
    s += s.empty() ? "" : ", ";
    s += std::to_string(c);
  }
  return s;
}

// Cut off after the microseconds, not rounded: 12345678901 ps gives "0.012345 s".
std::string seconds(Picos t) {
  char text[40];
  std::snprintf(text, sizeof text, "%" PRIu64 ".%06" PRIu64 " s", t / kPicosPerSecond,
                (t % kPicosPerSecond) / kPicosPerMicro);
  return text;
}

std::string where(std::uint32_t addr, const SourceLines& lines) {
  std::string s = "at " + hex(addr, 8);
  const std::optional<SourcePosition> p = lines.at(addr);
  if (!p) return s;
  s += " (" + p->file + ":" + std::to_string(p->line);
  if (!p->function.empty()) s += ", " + p->function;
  return s + ")";
}

std::string summary(const Fault& f, const SourceLines& lines) {
  return std::string(fault_kind_name(f.kind)) + " " + where(f.address, lines);
}

}  // namespace

std::string describe_fault(const Fault& f, const SourceLines& lines) {
  std::string text = summary(f, lines);
  if (f.kind == FaultKind::DataAbort)
    text += std::string(": ") + (f.write ? "write to " : "read from ") + hex(f.data_addr, 8);
  if (f.kind == FaultKind::StrayIrq) {
    // Clearing the lowest set bit leaves nothing when only one is set: 0x10 & 0x0f is 0, but 0x50
    // & 0x4f is 0x40, so channels 4 and 6 get the plural.
    const bool one = (f.channels & (f.channels - 1)) == 0;
    text += std::string(": VIC channel") + (one ? " " : "s ") + channel_list(f.channels) +
            " enabled with no vector slot";
  }
  return text;
}

std::optional<std::string> FaultReporter::report(const Fault& f) {
  auto [it, fresh] = seen_.try_emplace({f.kind, f.address});
  if (!fresh) {
    ++it->second.second;
    return std::nullopt;
  }
  // The data address is left out, as a repeat at the same instruction may touch another.
  it->second.first = summary(f, lines_);
  return "[" + seconds(f.time) + "] " + describe_fault(f, lines_);
}

std::vector<std::string> FaultReporter::repeats() const {
  std::vector<std::string> out;
  // In key order, by kind and then address, not by time.
  for (const auto& [key, entry] : seen_) {
    if (entry.second == 0) continue;
    out.push_back(entry.first + ": " + std::to_string(entry.second) + " more time" +
                  (entry.second == 1 ? "" : "s") + " after the first");
  }
  return out;
}

}  // namespace sim
