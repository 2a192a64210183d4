// Nets: resolution of drivers, pull and idle level; contention; edges,
// listeners and history.
#include "core/nets.hpp"

#include <string>
#include <vector>

#include "model_fixture.hpp"

namespace modeltest {
namespace {

using sim::Drive;
using sim::Nets;
using sim::Pull;

class NetsTest : public ModelTest {
 protected:
  Nets::DriverId a = nets.add_driver("chip");
  Nets::DriverId b = nets.add_driver("compass");
};

TEST_F(NetsTest, ResolutionOfDriversPullAndIdleLevel) {
  struct Case {
    Drive a, b;
    Pull pull;
    bool idle, level;
  };
  const Case cases[] = {
      {Drive::Release, Drive::Release, Pull::None, true, true},
      {Drive::Release, Drive::Release, Pull::None, false, false},
      {Drive::Release, Drive::Release, Pull::Up, false, true},
      {Drive::Release, Drive::Release, Pull::Down, true, false},
      {Drive::Low, Drive::Release, Pull::Up, true, false},
      {Drive::High, Drive::Release, Pull::Down, false, true},
      {Drive::High, Drive::High, Pull::None, false, true},
      {Drive::Low, Drive::High, Pull::Up, true, false},  // a fight reads low
  };
  for (const auto& c : cases) {
    nets.set_idle_level(5, c.idle);
    nets.set_pull(5, c.pull);
    nets.drive(5, a, c.a);
    nets.drive(5, b, c.b);
    EXPECT_EQ(nets.level(5), c.level) << int(c.a) << int(c.b) << int(c.pull) << c.idle;
    EXPECT_EQ(nets.driven(5), c.a != Drive::Release || c.b != Drive::Release);
    nets.drive(5, a, Drive::Release);
    nets.drive(5, b, Drive::Release);
  }
}

TEST_F(NetsTest, ContentionIsReportedWithTimePinAndWho) {
  sched.advance_to(7 * kPicosPerMicro);
  nets.drive(13, a, Drive::High);
  nets.drive(13, b, Drive::Low);
  ASSERT_EQ(count(sim::Log::Kind::Contention), 1);
  const auto& m = messages.back();
  EXPECT_EQ(m.time, 7 * kPicosPerMicro);
  EXPECT_EQ(m.text, "P0.13: chip drives high, compass drives low");
  EXPECT_FALSE(nets.level(13));
  nets.drive(13, b, Drive::Release);
  EXPECT_TRUE(nets.level(13));
  EXPECT_EQ(count(sim::Log::Kind::Contention), 1);
}

TEST_F(NetsTest, EdgesReachListenersAndHistoryWithTheirTimes) {
  std::vector<std::pair<Picos, bool>> seen;
  const auto id = nets.on_edge(3, [&](unsigned pin, bool level) {
    EXPECT_EQ(pin, 3u);
    seen.emplace_back(sched.now(), level);
  });
  nets.keep_history(3);
  nets.drive(3, a, Drive::Low);
  sched.advance_to(100);
  nets.drive(3, a, Drive::Low);  // no change, no edge
  nets.drive(3, a, Drive::High);
  nets.drive(4, a, Drive::Low);  // another net
  const std::vector<std::pair<Picos, bool>> want = {{0, false}, {100, true}};
  EXPECT_EQ(seen, want);
  ASSERT_EQ(nets.history(3).size(), 2u);
  EXPECT_EQ(nets.history(3)[1].time, 100u);
  EXPECT_TRUE(nets.history(4).empty()) << "history only where asked for";
  nets.clear_history(3);
  EXPECT_TRUE(nets.history(3).empty());
  nets.remove_listener(id);
  nets.drive(3, a, Drive::Low);
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(NetsTest, ListenersMayChangeListenersAndDriveFromTheirCallback) {
  int first = 0, late = 0, echoes = 0;
  Nets::ListenerId self = 0;
  self = nets.on_edge(6, [&](unsigned, bool) {
    ++first;
    nets.remove_listener(self);
    for (int i = 0; i < 50; ++i) nets.on_edge(6, [&](unsigned, bool) { ++late; });
    nets.drive(7, b, Drive::Low);  // a part answering on another net
  });
  nets.on_edge(7, [&](unsigned, bool level) { echoes += !level; });
  nets.drive(6, a, Drive::Low);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(late, 0) << "added during an edge: called from the next one on";
  EXPECT_EQ(echoes, 1);
  nets.drive(6, a, Drive::High);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(late, 50);
}

TEST_F(NetsTest, PinNames) {
  const std::pair<const char*, int> cases[] = {
      {"P0.0", 0},  {"P0.13", 13}, {"p0.31", 31}, {"P0.32", -1}, {"P0.013", -1},
      {"P1.3", -1}, {"P0.", -1},   {"P0.1x", -1}, {"13", -1},    {"", -1}};
  for (auto [text, pin] : cases) {
    const auto got = Nets::parse_pin(text);
    EXPECT_EQ(got ? int(*got) : -1, pin) << text;
  }
  EXPECT_EQ(Nets::pin_name(19), "P0.19");
}

}  // namespace
}  // namespace modeltest
