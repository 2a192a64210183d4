// What the view sends of a traced net: exact edges while they are few,
// bounded activity buckets once a net toggles fast, and each piece starting
// where the last one ended, at the level the net had.
#include "view/wave_recorder.hpp"

#include <gtest/gtest.h>

namespace viewtest {
namespace {

using sim::kPicosPerMicro;
using sim::kPicosPerMilli;
using sim::kPicosPerSecond;
using sim::view::WaveRecorder;

TEST(WaveRecorder, FewEdgesExactlyThenThePieceGoesOnFromThere) {
  WaveRecorder r(1000, true);
  r.edge(2000, false);
  r.edge(5000, true);
  r.edge(9000, false);
  const WaveRecorder::Piece p = r.take(10'000);
  EXPECT_EQ(p.from, 1000u);
  EXPECT_EQ(p.to, 10'000u);
  EXPECT_TRUE(p.start_level);
  EXPECT_FALSE(p.busy());
  ASSERT_EQ(p.edges.size(), 3u);
  EXPECT_EQ(p.edges[1].time, 5000u);
  EXPECT_TRUE(p.edges[1].level);

  const WaveRecorder::Piece next = r.take(20'000);
  EXPECT_EQ(next.from, 10'000u);
  EXPECT_FALSE(next.start_level) << "the level the last edge left";
  EXPECT_TRUE(next.edges.empty());
}

TEST(WaveRecorder, ABusyI2cClockStaysExactOverAnUpdate) {
  // A 100 kHz clock for 40 ms: an update in real time and some, 8,000 edges,
  // as an EEPROM's acknowledge polling clocks on and on.
  WaveRecorder r(0, true);
  const sim::Picos half = 5 * kPicosPerMicro;
  const unsigned edges = 8'000;
  for (unsigned i = 1; i <= edges; ++i) r.edge(i * half, i % 2 == 0);
  const WaveRecorder::Piece p = r.take(40 * kPicosPerMilli);
  EXPECT_FALSE(p.busy());
  EXPECT_EQ(p.edges.size(), edges);
}

TEST(WaveRecorder, FastToggleTurnsIntoBoundedActivity) {
  // A 1 MHz clock for 30 ms: 60,000 edges.
  WaveRecorder r(0, false);
  const sim::Picos half = kPicosPerMicro / 2;
  const unsigned edges = 60'000;
  for (unsigned i = 1; i <= edges; ++i) r.edge(i * half, i % 2 == 1);
  const WaveRecorder::Piece p = r.take(30 * kPicosPerMilli + half);
  ASSERT_TRUE(p.busy());
  EXPECT_TRUE(p.edges.empty());
  EXPECT_LE(p.buckets.size(), WaveRecorder::kMaxBuckets);
  EXPECT_GE(p.buckets.size(), WaveRecorder::kMaxBuckets / 2) << "no coarser than it has to be";
  std::uint64_t counted = 0;
  for (std::size_t i = 0; i < p.buckets.size(); ++i) {
    counted += p.buckets[i].edges;
    EXPECT_LE(p.buckets[i].from, p.buckets[i].to);
    if (i > 0) {
      EXPECT_LT(p.buckets[i - 1].to, p.buckets[i].from) << "buckets in time order, apart";
    }
  }
  EXPECT_EQ(counted, edges);
  EXPECT_EQ(p.buckets.front().from, half);
  EXPECT_EQ(p.buckets.back().to, edges * half);
  EXPECT_FALSE(p.buckets.back().level_after) << "the 60,000th edge falls";

  // A quiet piece after it is exact again.
  r.edge(31 * kPicosPerMilli, true);
  const WaveRecorder::Piece quiet = r.take(32 * kPicosPerMilli);
  EXPECT_FALSE(quiet.busy());
  EXPECT_EQ(quiet.edges.size(), 1u);
}

TEST(WaveRecorder, OneEdgeOverTheLimitTurnsThePieceBusy) {
  WaveRecorder r(0, false);
  for (std::size_t i = 1; i <= WaveRecorder::kMaxEdges; ++i) r.edge(i * kPicosPerMilli, i % 2);
  WaveRecorder copy = r;
  EXPECT_FALSE(copy.take(kPicosPerSecond).busy());
  r.edge((WaveRecorder::kMaxEdges + 1) * kPicosPerMilli, true);
  EXPECT_TRUE(r.take(kPicosPerSecond).busy());
}

}  // namespace
}  // namespace viewtest
