/*
 * Carries each diagnostic from where it is raised to stderr or to a test's sink. emit() drops it
 * while muted, otherwise stamps it with the simulated time and either parks it in the innermost
 * Hold's buffer or passes it to deliver(). Without a sink, deliver() prints a guest error only if
 * its kind is new and counts it otherwise. report_repeats() prints those counts and empties the
 * tables, so a kind that comes back later is printed afresh.
 */
#include "core/log.hpp"

#include <cctype>
#include <cinttypes>
#include <cstdio>

namespace sim {

namespace {

// Beyond this many kinds of guest error, the rest count as one: the table
// stays small whatever the firmware does.
constexpr std::size_t kMaxKinds = 1000;
const std::string kOtherKinds = "(other kinds)";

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

bool is_digit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}
bool is_word(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// The text with each number ("0x1F", "42", not the 0 of "PINSEL0") as '#'.
std::string kind_of(const std::string& text) {
  std::string kind;
  for (std::size_t i = 0; i < text.size();) {
    const bool starts_number = is_digit(text[i]) && (i == 0 || !is_word(text[i - 1]));
    if (!starts_number) {
      kind.push_back(text[i++]);
      continue;
    }
    // 'x' is not a hex digit, so without this skip "0x104" would come out as "#x104" and each
    // offset would be a kind of its own.
    if (text.compare(i, 2, "0x") == 0 || text.compare(i, 2, "0X") == 0) i += 2;
    while (i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i]))) ++i;
    kind.push_back('#');
  }
  return kind;
}

void print(Log::Kind kind, Picos t, const std::string& what) {
  // Time as seconds with microsecond resolution: what people read in traces.
  std::fprintf(stderr, "lpc2103-sim: [%" PRIu64 ".%06" PRIu64 " s] %s: %s\n", t / kPicosPerSecond,
               (t % kPicosPerSecond) / kPicosPerMicro, label(kind), what.c_str());
}

}  // namespace

void Log::emit(Kind kind, const std::string& what) {
  if (muted_) return;
  // Taken before the message is held, so that release() reports the time it was raised.
  const Picos t = clock_.now();
  if (held_) {
    held_->push_back({kind, t, what});
    return;
  }
  deliver(kind, t, what);
}

void Log::deliver(Kind kind, Picos t, const std::string& what) {
  if (sink_) {
    sink_(kind, t, what);
    return;
  }
  if (first_of_its_kind(kind, t, what)) print(kind, t, what);
}

bool Log::first_of_its_kind(Kind kind, Picos t, const std::string& what) {
  if (kind != Kind::GuestError) return true;
  std::string key = kind_of(what);
  // Known kinds keep their own count. With the shared key the map never exceeds 1001 entries.
  if (kinds_.size() >= kMaxKinds && !kinds_.count(key)) key = kOtherKinds;
  auto [it, fresh] = kinds_.try_emplace(key, Repeats{what, t, 0});
  if (fresh) kind_order_.push_back(key);
  // The printed occurrence is not counted: three in all leave a count of 2.
  if (!fresh) ++it->second.count;
  return fresh;
}

void Log::report_repeats() {
  for (const std::string& key : kind_order_) {
    const Repeats& r = kinds_.at(key);
    if (r.count == 0) continue;
    std::fprintf(stderr,
                 "lpc2103-sim: guest error repeated %" PRIu64 " more times after [%" PRIu64
                 ".%06" PRIu64 " s]: %s\n",
                 r.count, r.first_time / kPicosPerSecond,
                 (r.first_time % kPicosPerSecond) / kPicosPerMicro,
                 key == kOtherKinds ? "further kinds of guest error" : r.first.c_str());
  }
  kinds_.clear();
  kind_order_.clear();
}

void Log::Hold::release() {
  // Emptying kept_ first keeps a second release() from repeating messages, and a message raised by
  // the sink meanwhile does not land in the vector being walked.
  std::vector<Message> kept = std::move(kept_);
  kept_.clear();
  for (const Message& m : kept) {
    if (outer_)
      outer_->push_back(m);
    else
      log_.deliver(m.kind, m.time, m.text);
  }
}

}  // namespace sim
