/*
 * Collects a net's edges, in time order, into a current piece that edge() turns from exact times
 * into buckets when it grows too long, and that take() hands over while opening the next one.
 */
#include "view/wave_recorder.hpp"

#include <utility>

namespace sim::view {

WaveRecorder::WaveRecorder(Picos now, bool level) : level_(level) {
  piece_.from = now;
  piece_.start_level = level;
}

void WaveRecorder::edge(Picos t, bool level) {
  level_ = level;
  if (piece_.busy()) return add_to_bucket(t, level);
  piece_.edges.push_back({t, level});
  if (piece_.edges.size() > kMaxEdges) to_buckets();
}

void WaveRecorder::to_buckets() {
  std::vector<Edge> edges = std::move(piece_.edges);
  piece_.edges.clear();
  width_ = kFirstBucketWidth;
  for (const Edge& e : edges) add_to_bucket(e.time, e.level);
}

void WaveRecorder::add_to_bucket(Picos t, bool level) {
  // Buckets lie on a grid counted from the piece's start: with a width of 1 us, an edge 2.5 us in
  // has index 2.
  const Picos index = (t - piece_.from) / width_;
  if (!piece_.buckets.empty() && (piece_.buckets.back().from - piece_.from) / width_ == index) {
    Bucket& b = piece_.buckets.back();
    b.to = t;
    ++b.edges;
    b.level_after = level;
    return;
  }
  piece_.buckets.push_back({t, t, 1, level});
  if (piece_.buckets.size() > kMaxBuckets) coarsen();
}

void WaveRecorder::coarsen() {
  width_ *= 2;
  std::vector<Bucket> merged;
  for (const Bucket& b : piece_.buckets) {
    if (!merged.empty() &&
        (merged.back().from - piece_.from) / width_ == (b.from - piece_.from) / width_) {
      merged.back().to = b.to;
      merged.back().edges += b.edges;
      merged.back().level_after = b.level_after;
    } else {
      merged.push_back(b);
    }
  }
  piece_.buckets = std::move(merged);
  // Doubling joins only neighbours: indexes 0, 2, 4 become 0, 1, 2 and nothing shrinks, so several
  // rounds may be needed.
  if (piece_.buckets.size() > kMaxBuckets) coarsen();
}

WaveRecorder::Piece WaveRecorder::take(Picos now) {
  Piece out = std::move(piece_);
  out.to = now;
  piece_ = Piece{};
  piece_.from = now;
  // Carries over the level left by the last edge.
  piece_.start_level = level_;
  width_ = kFirstBucketWidth;
  return out;
}

}  // namespace sim::view
