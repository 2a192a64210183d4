// Simulated time and the event scheduler.
//
// All of the simulator runs on one deterministic clock counted in
// picoseconds (64 bits: about 213 days). Nothing here reads the wall clock.
// Peripherals and parts schedule callbacks at absolute times; the CPU runs
// until the next one is due, and the bus runs due events before every
// register access so the access sees the state of its own instant.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/event_callback.hpp"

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

// Events wait in a binary heap of plain entries (due time, order of
// scheduling, id); each event's callback sits in a slot that the id names
// with the slot's generation, so that cancelling is a compare and the
// entry left in the heap is dropped when it comes to the top (or when such
// entries outnumber the live ones).
class Scheduler {
 public:
  using Id = std::uint64_t;  // never 0
  using Callback = EventCallback;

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
    std::uint32_t slot;
    if (free_.empty()) {
      if (slots_.size() > kSlotMask) throw std::length_error("too many pending events");
      slot = static_cast<std::uint32_t>(slots_.size());
      slots_.emplace_back();
    } else {
      slot = free_.back();
      free_.pop_back();
    }
    Slot& s = slots_[slot];
    s.fn = std::move(fn);
    s.id = (s.generation << kSlotBits) | slot;
    heap_.push_back(Entry{when < now_ ? now_ : when, ++scheduled_, s.id});
    std::push_heap(heap_.begin(), heap_.end(), Later{});
    return s.id;
  }

  Id schedule_in(Picos delay, Callback fn) { return schedule(now_ + delay, std::move(fn)); }

  // Cancels a pending event; unknown or already-run ids are ignored.
  void cancel(Id id) {
    const std::uint64_t slot = id & kSlotMask;
    if (id == 0 || slot >= slots_.size() || slots_[slot].id != id) return;
    release(static_cast<std::uint32_t>(slot));
    if (++stale_ > kMinStale && stale_ > heap_.size() - stale_) compact();
  }

  // Time of the earliest pending event, or kNever.
  Picos next_time() {
    drop_stale();
    return heap_.empty() ? kNever : heap_.front().when;
  }

  // Events scheduled so far, run and cancelled ones included.
  std::uint64_t scheduled() const { return scheduled_; }

  // Runs every event due at or before now(), each with now() reading its own
  // due time, then leaves now() where it was. Events may schedule others;
  // those that fall due by now() run in the same call. Returns how many ran.
  unsigned run_due() {
    const Picos end = now_;
    unsigned ran = 0;
    while (next_time() <= end) {
      const Entry e = heap_.front();
      std::pop_heap(heap_.begin(), heap_.end(), Later{});
      heap_.pop_back();
      const auto slot = static_cast<std::uint32_t>(e.id & kSlotMask);
      Callback fn = std::move(slots_[slot].fn);
      release(slot);  // before the call: it may schedule into the slot
      now_ = e.when;
      fn();
      ++ran;
    }
    now_ = end;
    return ran;
  }

 private:
  static constexpr unsigned kSlotBits = 24;
  static constexpr std::uint64_t kSlotMask = (1u << kSlotBits) - 1;
  static constexpr std::size_t kMinStale = 64;

  struct Entry {
    Picos when;
    std::uint64_t order;
    Id id;
  };
  struct Later {
    bool operator()(const Entry& a, const Entry& b) const {
      return a.when != b.when ? a.when > b.when : a.order > b.order;
    }
  };
  struct Slot {
    Callback fn;
    Id id = 0;                     // of the pending event in it, 0 when free
    std::uint64_t generation = 1;  // bumped at each release: old ids no longer match
  };

  bool stale(const Entry& e) const { return slots_[e.id & kSlotMask].id != e.id; }

  void release(std::uint32_t slot) {
    Slot& s = slots_[slot];
    s.fn.reset();
    s.id = 0;
    s.generation = (s.generation + 1) & (~std::uint64_t{0} >> kSlotBits);
    if (s.generation == 0) s.generation = 1;
    free_.push_back(slot);
  }

  void drop_stale() {
    while (stale_ && !heap_.empty() && stale(heap_.front())) {
      std::pop_heap(heap_.begin(), heap_.end(), Later{});
      heap_.pop_back();
      --stale_;
    }
  }

  // Cancelled events far in the future would never reach the top.
  void compact() {
    std::erase_if(heap_, [this](const Entry& e) { return stale(e); });
    std::make_heap(heap_.begin(), heap_.end(), Later{});
    stale_ = 0;
  }

  Picos now_ = 0;
  std::uint64_t scheduled_ = 0;
  std::vector<Entry> heap_;  // a min-heap by (when, order)
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_;
  std::size_t stale_ = 0;  // entries in heap_ of cancelled events
};

}  // namespace sim
