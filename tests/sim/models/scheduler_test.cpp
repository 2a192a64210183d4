// The event scheduler: order, cancelling, and ids that outlive their event.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/time.hpp"

namespace {

using sim::Picos;
using sim::Scheduler;

TEST(Scheduler, RunsDueEventsByTimeThenInTheOrderScheduled) {
  Scheduler s;
  std::string ran;
  s.schedule(30, [&] { ran += "c"; });
  s.schedule(10, [&] { ran += "a"; });
  s.schedule(20, [&] { ran += "b1"; });
  s.schedule(20, [&] { ran += "b2"; });
  s.advance_to(25);
  EXPECT_EQ(s.run_due(), 3u);
  EXPECT_EQ(ran, "ab1b2");
  EXPECT_EQ(s.now(), 25u);
  EXPECT_EQ(s.next_time(), 30u);
}

// Each event sees now() at its own due time; one it schedules that falls
// due by the end runs in the same call, one in the past runs at once.
TEST(Scheduler, EventsScheduledByAnEventRunInTheSameCallWhenDue) {
  Scheduler s;
  std::vector<Picos> seen;
  s.schedule(10, [&] {
    seen.push_back(s.now());
    s.schedule_in(5, [&] { seen.push_back(s.now()); });
    s.schedule(0, [&] { seen.push_back(s.now()); });
    s.schedule_in(100, [&] { seen.push_back(s.now()); });
  });
  s.advance_to(50);
  s.run_due();
  EXPECT_EQ(seen, (std::vector<Picos>{10, 10, 15}));
  EXPECT_EQ(s.next_time(), 110u);
}

// A cancelled event never runs; cancelling an id that ran, an unknown one
// or 0 does nothing, even once the run event's slot holds another event.
TEST(Scheduler, CancelTouchesOnlyThePendingEventOfItsId) {
  Scheduler s;
  std::string ran;
  const Scheduler::Id first = s.schedule(10, [&] { ran += "1"; });
  const Scheduler::Id dropped = s.schedule(5, [&] { ran += "x"; });
  s.cancel(dropped);
  EXPECT_EQ(s.next_time(), 10u);
  s.advance_to(10);
  s.run_due();
  const Scheduler::Id second = s.schedule(20, [&] { ran += "2"; });
  EXPECT_NE(second, first);
  for (Scheduler::Id old : {first, dropped, Scheduler::Id{0}, second + 12345}) s.cancel(old);
  s.advance_to(20);
  s.run_due();
  EXPECT_EQ(ran, "12");
  EXPECT_EQ(s.scheduled(), 3u);
}

// Callbacks too large to keep inline (a captured string) run and are freed
// whether they run, are cancelled or are still pending at the end.
TEST(Scheduler, HeldCallbacksRunAndAreFreed) {
  auto alive = std::make_shared<int>(0);
  std::string ran;
  {
    Scheduler s;
    const std::string text(100, 't');
    s.schedule(1, [&ran, text, alive] { ran = text; });
    const Scheduler::Id gone = s.schedule(2, [&ran, text, alive] { ran += "x"; });
    s.schedule(3, [text, alive] {});
    s.cancel(gone);
    EXPECT_EQ(alive.use_count(), 3);
    s.advance_to(2);
    s.run_due();
    EXPECT_EQ(ran, text);
    EXPECT_EQ(alive.use_count(), 2);
  }
  EXPECT_EQ(alive.use_count(), 1);
}

// Events cancelled far ahead of the clock (a timer re-armed at every
// register write) leave the next one where it is.
TEST(Scheduler, ManyCancelledEventsLeaveTheRestInOrder) {
  Scheduler s;
  std::vector<Picos> seen;
  for (Picos t = 1; t <= 1000; ++t) {
    const Scheduler::Id id = s.schedule(sim::kNever - t, [] {});
    if (t % 100 == 0) s.schedule(t, [&s, &seen] { seen.push_back(s.now()); });
    s.cancel(id);
  }
  EXPECT_EQ(s.next_time(), 100u);
  s.advance_to(1000);
  s.run_due();
  EXPECT_EQ(seen.size(), 10u);
  EXPECT_EQ(seen.back(), 1000u);
  EXPECT_EQ(s.next_time(), sim::kNever);
}

}  // namespace
