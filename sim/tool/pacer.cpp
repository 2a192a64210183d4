/*
 * Ties board time to the steady clock through one pair of matching instants, start_ and
 * wall_start_. slice_end sets how far the board may run, on_output and on_input note activity that
 * shortens the next slice, and wait sleeps off the lead.
 */
#include "tool/pacer.hpp"

#include <poll.h>

#include <algorithm>
#include <thread>

namespace sim::cli {

Pacer::Pacer(Picos start, bool grow, double pace)
    : start_(start), wall_start_(Clock::now()), grow_(grow), pace_(pace) {}

void Pacer::restart(Picos now) {
  // Moves the wall anchor back so that wall_of(now) is the present; start_ stays. At pace 2, 3 s
  // of board time put it 1.5 s ago.
  wall_start_ = Clock::now() - wall_span(now - start_);
  typed_ = true;
}

Pacer::Clock::duration Pacer::wall_span(Picos span) const {
  const auto ns = std::chrono::nanoseconds(span / 1000);
  if (pace_ == 1.0) return ns;  // exact, however long the run
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double, std::nano>(static_cast<double>(ns.count()) / pace_));
}

Pacer::Clock::time_point Pacer::wall_of(Picos t) const {
  return wall_start_ + wall_span(t - start_);
}

Picos Pacer::slice_end(Picos now) {
  // Quiet slices run 5, 10, 20, 40, 80, then 100 ms.
  if (!grow_ || printed_ || typed_)
    lookahead_ = kMinLookahead;
  else
    lookahead_ = std::min(2 * lookahead_, kMaxLookahead);
  printed_ = typed_ = false;
  return now + lookahead_;
}

std::optional<Picos> Pacer::on_output(Picos now) {
  if (printed_) return std::nullopt;
  printed_ = true;
  return now + kMinLookahead;
}

void Pacer::wait(Picos now, int input_fd) {
  const Clock::time_point due = wall_of(now);
  if (input_fd < 0) {
    std::this_thread::sleep_until(due);
    return;
  }
  const Clock::duration left = due - Clock::now();
  // Already late: return without polling.
  if (left <= Clock::duration::zero()) return;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  const struct timespec timeout {
    static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)
  };
  struct pollfd p {};
  p.fd = input_fd;
  p.events = POLLIN;
  ::ppoll(&p, 1, &timeout, nullptr);
}

}  // namespace sim::cli
