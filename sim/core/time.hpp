// Simulated time and the event scheduler.
//
// All of the simulator runs on one deterministic clock counted in
// picoseconds (64 bits: about 213 days). Nothing here reads the wall clock.
// Peripherals and parts schedule callbacks at absolute times; the CPU runs
// until the next one is due, and the bus runs due events before every
// register access so the access sees the state of its own instant.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
#include <unordered_set>
#include <vector>

namespace sim {

using Picos = std::uint64_t;
__extension__ typedef unsigned __int128 Wide;  // for exact tick arithmetic

constexpr Picos kPicosPerSecond = 1'000'000'000'000ULL;
constexpr Picos kPicosPerMilli = 1'000'000'000ULL;
constexpr Picos kPicosPerMicro = 1'000'000ULL;
constexpr Picos kNever = std::numeric_limits<Picos>::max();

// The ratio between picoseconds and the ticks of a clock of `hz`, reduced
// once per frequency (ps per tick = num / den): conversions then need no
// 128-bit division as long as num * den fits in 64 bits, as it does for
// every clock the chip makes from its crystal.
struct TickRate {
  std::uint64_t hz = 0, num = 0, den = 0;
  bool narrow = false;

  static TickRate of(std::uint64_t hz) {
    std::uint64_t a = kPicosPerSecond, b = hz;
    while (b) {
      const std::uint64_t t = a % b;
      a = b;
      b = t;
    }
    TickRate r{hz, kPicosPerSecond / a, hz / a, false};
    r.narrow = r.den != 0 && r.num <= std::numeric_limits<std::uint64_t>::max() / r.den;
    return r;
  }
};

// The rates of the last few frequencies converted (CCLK and PCLK alternate).
inline const TickRate& tick_rate(std::uint64_t hz) {
  thread_local TickRate cache[4];
  thread_local unsigned next = 0;
  for (const TickRate& r : cache)
    if (r.hz == hz) return r;
  TickRate& r = cache[next++ & 3];
  r = TickRate::of(hz);
  return r;
}

// Whole ticks of a clock of `hz` that have elapsed in `dt` (rounded down).
inline std::uint64_t ticks_in(Picos dt, std::uint64_t hz) {
  const TickRate& r = tick_rate(hz);
  if (!r.narrow) return static_cast<std::uint64_t>(static_cast<Wide>(dt) * hz / kPicosPerSecond);
  return dt / r.num * r.den + dt % r.num * r.den / r.num;
}

// Time that `ticks` ticks of a clock of `hz` take, rounded up so that
// ticks_in(time_of_ticks(n, hz), hz) == n. A stopped clock (0 Hz) never
// gets to a tick.
inline Picos time_of_ticks(std::uint64_t ticks, std::uint64_t hz) {
  if (hz == 0) return ticks == 0 ? 0 : kNever;
  const TickRate& r = tick_rate(hz);
  if (!r.narrow) {
    const Wide num = static_cast<Wide>(ticks) * kPicosPerSecond;
    return static_cast<Picos>((num + hz - 1) / hz);
  }
  return ticks / r.den * r.num + (ticks % r.den * r.num + r.den - 1) / r.den;
}

class Scheduler {
 public:
  using Id = std::uint64_t;
  using Callback = std::function<void()>;

  Picos now() const { return now_; }

  // Moves the clock forward (never back). Due events are not run here.
  void advance_to(Picos t) {
    if (t > now_) now_ = t;
  }

  // For the core's poll-loop fast-forward only: puts the clock at `t` (which
  // must lie before next_time()) for a side-effect-free register read, and
  // back again afterwards. Events are not run.
  void set_now_for_lookahead(Picos t) { now_ = t; }

  // Schedules `fn` at `when` (clamped to now). Events due at the same time
  // run in the order they were scheduled.
  Id schedule(Picos when, Callback fn) {
    const Id id = ++last_id_;
    queue_.push(Event{when < now_ ? now_ : when, id, std::move(fn)});
    pending_.insert(id);
    return id;
  }

  Id schedule_in(Picos delay, Callback fn) { return schedule(now_ + delay, std::move(fn)); }

  // Cancels a pending event; unknown or already-run ids are ignored.
  void cancel(Id id) {
    if (pending_.erase(id) != 0) cancelled_.insert(id);
  }

  // Time of the earliest pending event, or kNever.
  Picos next_time() {
    drop_cancelled();
    return queue_.empty() ? kNever : queue_.top().when;
  }

  // Runs every event due at or before now(), each with now() reading its own
  // due time, then leaves now() where it was. Events may schedule others;
  // those that fall due by now() run in the same call. Returns how many ran.
  unsigned run_due() {
    const Picos end = now_;
    unsigned ran = 0;
    while (next_time() <= end) {
      Event ev = queue_.top();
      queue_.pop();
      pending_.erase(ev.id);
      now_ = ev.when;
      ev.fn();
      ++ran;
    }
    now_ = end;
    return ran;
  }

 private:
  struct Event {
    Picos when;
    Id id;
    Callback fn;
  };
  struct Later {
    bool operator()(const Event& a, const Event& b) const {
      return a.when != b.when ? a.when > b.when : a.id > b.id;
    }
  };

  void drop_cancelled() {
    if (cancelled_.empty()) return;  // the common case, asked at every block boundary
    while (!queue_.empty()) {
      auto it = cancelled_.find(queue_.top().id);
      if (it == cancelled_.end()) return;
      cancelled_.erase(it);
      queue_.pop();
    }
  }

  Picos now_ = 0;
  Id last_id_ = 0;
  std::priority_queue<Event, std::vector<Event>, Later> queue_;
  std::unordered_set<Id> pending_;    // scheduled, not yet run or cancelled
  std::unordered_set<Id> cancelled_;  // cancelled, still in the queue
};

}  // namespace sim
