// What one traced net did since the view last sent it: its edges, exactly,
// while they are few; as activity once they are many.
//
// A page needs the waveform of the last seconds, not every edge of a clock
// at MHz: up to kMaxEdges edges per piece are kept with their times, and
// past that the piece turns into activity buckets (edge count and the level
// after the bucket's last edge) of one width, doubled whenever there would be
// more than kMaxBuckets, so a piece is bounded whatever the net does and each
// edge costs a few instructions.
#pragma once

#include <cstdint>
#include <vector>

#include "core/nets.hpp"
#include "core/time.hpp"

namespace sim::view {

class WaveRecorder {
 public:
  // A 100 kHz bus clocking throughout (200,000 edges a second) stays exact
  // for 80 ms: an update's 33 ms in real time, and more when the host lags.
  static constexpr std::size_t kMaxEdges = 16384;
  static constexpr std::size_t kMaxBuckets = 128;
  static constexpr Picos kFirstBucketWidth = kPicosPerMicro;

  struct Bucket {
    Picos from, to;       // the edges' span: the first edge's time, the last one's
    std::uint32_t edges;  // how many
    bool level_after;     // the net's level after the last
  };
  struct Piece {
    Picos from = 0, to = 0;  // the span it covers
    bool start_level = false;
    std::vector<Edge> edges;      // exact (empty once busy)
    std::vector<Bucket> buckets;  // when busy: in time order, the whole span
    bool busy() const { return !buckets.empty(); }
  };

  WaveRecorder(Picos now, bool level);

  void edge(Picos t, bool level);
  // The piece from the last take() (or construction) to `now`; the next one
  // starts there.
  Piece take(Picos now);

 private:
  void to_buckets();
  void add_to_bucket(Picos t, bool level);
  void coarsen();

  Piece piece_;
  bool level_;
  Picos width_ = kFirstBucketWidth;
};

}  // namespace sim::view
