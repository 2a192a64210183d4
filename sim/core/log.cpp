#include "core/log.hpp"

#include <cinttypes>
#include <cstdio>

namespace sim {

namespace {
const char* label(Log::Kind kind) {
  switch (kind) {
    case Log::Kind::GuestError: return "guest error";
    case Log::Kind::Unimplemented: return "not modelled";
    case Log::Kind::Protocol: return "protocol";
    case Log::Kind::Contention: return "contention";
    case Log::Kind::Info: return "info";
    case Log::Kind::Warning: return "warning";
  }
  return "?";
}
}  // namespace

void Log::emit(Kind kind, const std::string& what) {
  if (muted_) return;
  const Picos t = clock_.now();
  if (sink_) {
    sink_(kind, t, what);
    return;
  }
  // Time as seconds with microsecond resolution: what people read in traces.
  std::fprintf(stderr, "lpc2103-sim: [%" PRIu64 ".%06" PRIu64 " s] %s: %s\n", t / kPicosPerSecond,
               (t % kPicosPerSecond) / kPicosPerMicro, label(kind), what.c_str());
}

}  // namespace sim
