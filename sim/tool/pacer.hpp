// Real-time pacing of a run: the board runs ahead of the wall clock by a
// look-ahead, then the program sleeps until the wall clock reaches the
// board's time or a key comes, whichever is first. The board's time may run
// a factor faster or slower than the wall clock's (--pace); the look-ahead
// is board time either way.
//
// The look-ahead starts at kMinLookahead and doubles after each slice in
// which nothing was typed or printed, up to kMaxLookahead, so a board
// waiting for a key wakes the host about ten times a second rather
// than 200 times. A key or a console byte puts it back to the minimum:
// typing is answered within kMinLookahead, and only the first key after a
// quiet spell may enter up to kMaxLookahead late (a key cannot enter before
// the board's time, which has run ahead). Console bytes are held and shown
// once the wall clock has reached the board's time: the first byte of a
// slice ends it kMinLookahead later (the caller stops the run then), so
// output is never shown early and at most kMinLookahead late.
#pragma once

#include <chrono>
#include <optional>

#include "core/time.hpp"

namespace sim::cli {

class Pacer {
 public:
  static constexpr Picos kMinLookahead = 5 * kPicosPerMilli;
  static constexpr Picos kMaxLookahead = 100 * kPicosPerMilli;

  // `grow` false keeps every slice at the minimum (a GDB run, which looks
  // for the client's Ctrl-C between slices). `pace`: board seconds per
  // wall second.
  Pacer(Picos start, bool grow, double pace = 1.0);

  // The wall clock from now on stands for `now` (after a halt that is not
  // to be caught up).
  void restart(Picos now);
  // Where the slice that starts at `now` ends.
  Picos slice_end(Picos now);
  // A console byte at `now`: when it is the slice's first, the instant the
  // slice should end at (else nothing).
  std::optional<Picos> on_output(Picos now);
  // Keys were typed.
  void on_input() { typed_ = true; }
  // Sleeps until the wall clock reaches `now` or `input_fd` (if not -1) is
  // readable; a signal ends the sleep too.
  void wait(Picos now, int input_fd);

  using Clock = std::chrono::steady_clock;
  // The wall clock's instant for the board's time `t`.
  Clock::time_point wall_of(Picos t) const;

 private:
  Clock::duration wall_span(Picos span) const;

  Picos start_;
  Clock::time_point wall_start_;
  bool grow_;
  double pace_;
  Picos lookahead_ = kMinLookahead;
  bool printed_ = false;
  bool typed_ = true;  // or just started: the next slice is the shortest
};

}  // namespace sim::cli
