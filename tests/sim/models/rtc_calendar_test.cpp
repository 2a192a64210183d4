// The RTC's counter arithmetic: roll-overs tick by tick, many ticks at once
// against the single ticks, and the alarm and increment searches against a
// brute-force walk.
#include "chip/rtc_calendar.hpp"

#include <gtest/gtest.h>

#include <random>

namespace sim::rtc {
namespace {

// Builds the counter sets from which these tests check the calendar arithmetic, with weekday and
// day of year filled in by `from_date`. `tick` is checked first against a table of roll-overs. It
// then serves as the reference: `advance` must equal a run of single ticks, and the alarm and
// increment searches must find the same tick as a plain walk. The random tests use fixed seeds, so
// a failing case number can be repeated.
Counters at(int y, int mo, int d, int h, int mi, int s) {
  return from_date(y, mo, d, h, mi, s);
}

TEST(RtcCalendar, TicksRollOverByTheChipsRules) {
  struct Case {
    const char* what;
    Counters before, after;
    // One bit for each counter that moved: 0x01 seconds, 0x02 minutes, 0x04 hours. A new day moves
    // three counters at once, which makes 0x3F; the month adds 0x40 and the year 0x80.
    std::uint32_t incremented;
  };
  Counters end_of_2024 = at(2024, 12, 31, 23, 59, 59);
  Counters century = at(2100, 2, 28, 23, 59, 59);  // the chip counts 2100 as a leap year
  century[kDoy] = 59;
  // The expected result is set field by field because 29 February 2100 is not a real calendar
  // date. Day 59 (31 + 28) becomes 60, and the weekday simply steps on, wrapping after 6.
  Counters century_after = century;
  century_after[kSec] = century_after[kMin] = century_after[kHour] = 0;
  century_after[kDom] = 29;
  century_after[kDoy] = 60;
  century_after[kDow] = (century[kDow] + 1) % 7;
  Counters odd = at(2024, 5, 1, 10, 20, 30);
  odd[kSec] = 63;  // written beyond the range: rolls over at the next tick
  Counters odd_after = odd;
  odd_after[kSec] = 0;
  odd_after[kMin] = 21;
  const Case cases[] = {
      {"a second", at(2024, 5, 1, 10, 20, 30), at(2024, 5, 1, 10, 20, 31), 0x01},
      {"a minute", at(2024, 5, 1, 10, 20, 59), at(2024, 5, 1, 10, 21, 0), 0x03},
      {"an hour", at(2024, 5, 1, 10, 59, 59), at(2024, 5, 1, 11, 0, 0), 0x07},
      {"a day", at(2024, 5, 1, 23, 59, 59), at(2024, 5, 2, 0, 0, 0), 0x3F},
      {"end of April", at(2024, 4, 30, 23, 59, 59), at(2024, 5, 1, 0, 0, 0), 0x7F},
      {"leap February", at(2024, 2, 28, 23, 59, 59), at(2024, 2, 29, 0, 0, 0), 0x3F},
      {"common February", at(2023, 2, 28, 23, 59, 59), at(2023, 3, 1, 0, 0, 0), 0x7F},
      {"end of a leap year", end_of_2024, at(2025, 1, 1, 0, 0, 0), 0xFF},
      {"end of a common year", at(2023, 12, 31, 23, 59, 59), at(2024, 1, 1, 0, 0, 0), 0xFF},
      {"Saturday to Sunday", at(2026, 12, 19, 23, 59, 59), at(2026, 12, 20, 0, 0, 0), 0x3F},
      {"no century rule", century, century_after, 0x3F},
      {"an out-of-range second", odd, odd_after, 0x03},
  };
  for (const auto& c : cases) {
    Counters t = c.before;
    EXPECT_EQ(tick(t), c.incremented) << c.what;
    EXPECT_EQ(t, c.after) << c.what;
  }
  EXPECT_EQ(end_of_2024[kDoy], 366u);
}

TEST(RtcCalendar, DatesHaveTheirRealWeekdayAndDayOfYear) {
  EXPECT_EQ(at(2026, 12, 20, 0, 0, 0)[kDow], 0u);
  // The eleven months before December 2026 hold 334 days, and 334 + 20 = 354. Weekdays count from
  // Sunday = 0.
  EXPECT_EQ(at(2026, 12, 20, 0, 0, 0)[kDoy], 354u);
  EXPECT_EQ(at(2006, 1, 1, 0, 0, 0)[kDow], 0u);
  EXPECT_EQ(at(2024, 2, 29, 0, 0, 0)[kDow], 4u);
  EXPECT_EQ(at(2024, 2, 29, 0, 0, 0)[kDoy], 60u);
  EXPECT_EQ(parse_date("2026-12-20T12:34:56"), at(2026, 12, 20, 12, 34, 56));
  EXPECT_EQ(parse_date("2024-02-29 00:00:00"), at(2024, 2, 29, 0, 0, 0));
  for (const char* bad : {"2023-02-29T00:00:00", "2026-13-01T00:00:00", "2026-12-20T24:00:00",
                          "2026-12-20", "2026-12-20T12:00:00Z", "yesterday"})
    EXPECT_FALSE(parse_date(bad).has_value()) << bad;
}

TEST(RtcCalendar, ManyTicksAtOnceEqualSingleTicks) {
  std::mt19937 rng(2103);
  for (int i = 0; i < 300; ++i) {
    // Days stop at 28 so that every random month and year gives a valid date.
    Counters start = at(2000 + static_cast<int>(rng() % 30), 1 + static_cast<int>(rng() % 12),
                        1 + static_cast<int>(rng() % 28), static_cast<int>(rng() % 24),
                        static_cast<int>(rng() % 60), static_cast<int>(rng() % 60));
    if (i % 10 == 0) start[kMin] = 60 + rng() % 4;  // out of range
    // A third of the cases are short, under 100 ticks; the rest run up to three days, so that they
    // cross midnight.
    const std::uint64_t n = i % 3 == 0 ? rng() % 100 : rng() % (3 * 86400);
    Counters stepped = start, jumped = start;
    std::uint32_t stepped_changes = 0;
    for (std::uint64_t k = 0; k < n; ++k) stepped_changes |= tick(stepped);
    // `advance` must return the OR of the masks of all ticks it skips, not just the mask of the
    // last one.
    EXPECT_EQ(advance(jumped, n), stepped_changes) << "case " << i << ", " << n << " ticks";
    EXPECT_EQ(jumped, stepped) << "case " << i << ", " << n << " ticks";
  }
}

// First tick (1 = the next) after which `pred` holds, walking tick by tick.
template <typename Pred>
std::optional<std::uint64_t> brute_force(Counters c, std::uint64_t horizon, Pred pred) {
  for (std::uint64_t k = 1; k <= horizon; ++k) {
    // Ticks before it tests, so a match in the starting state does not count and the smallest
    // answer is 1.
    const std::uint32_t changed = tick(c);
    if (pred(c, changed)) return k;
  }
  return std::nullopt;
}

TEST(RtcCalendar, AlarmAndIncrementSearchesAgreeWithATickByTickWalk) {
  std::mt19937 rng(2106);
  constexpr std::uint64_t kHorizon = 3 * 86400;
  const std::uint32_t masks[] = {0x58, 0x00, 0xFE, 0xFC, 0xF8, 0x5F, 0xF7, 0x27};
  for (int i = 0; i < 200; ++i) {
    // Starting on 30 or 31 December puts the month and year roll-overs at most two days ahead, so
    // even the increment search for the year finds a match well inside its horizon.
    const Counters now =
        at(2023, 12, 30 + static_cast<int>(rng() % 2), static_cast<int>(rng() % 24),
           static_cast<int>(rng() % 60), static_cast<int>(rng() % 60));
    Counters alarm = now;
    advance(alarm, rng() % (2 * 86400));
    if (i % 4 == 0) alarm[kSec] = rng() % 60;
    const std::uint32_t amr = masks[i % 8];
    const auto want = brute_force(now, kHorizon, [&](const Counters& c, std::uint32_t) {
      return alarm_matches(c, alarm, amr);
    });
    EXPECT_EQ(ticks_to_alarm(now, alarm, amr, kHorizon), want) << "case " << i;

    // Selects each of the eight counters in turn; every fifth case adds the hour bit, so that the
    // search has to pick the earlier of two.
    const std::uint32_t ciir = 1u << (i % 8) | (i % 5 == 0 ? 0x04 : 0);
    const auto inc = brute_force(now, kHorizon * 12, [&](const Counters&, std::uint32_t changed) {
      return (changed & ciir) != 0;
    });
    EXPECT_EQ(ticks_to_increment(now, ciir, kHorizon * 12), inc) << "case " << i;
  }
}

TEST(RtcCalendar, AlarmsThatCanNeverMatch) {
  const Counters now = at(2024, 6, 1, 12, 0, 0);
  Counters past = now;
  past[kYear] = 2023;
  Counters bad_second = now;
  bad_second[kSec] = 61;
  // With a horizon of ~0ull a tick-by-tick walk would not finish, so the search must work out for
  // itself that no match can come.
  EXPECT_FALSE(ticks_to_alarm(now, past, 0x58, ~0ull).has_value());
  EXPECT_FALSE(ticks_to_alarm(now, bad_second, 0x58, ~0ull).has_value());
  EXPECT_FALSE(ticks_to_alarm(now, now, 0xFF, ~0ull).has_value()) << "every field masked";
  // The copy keeps day of month 1 and day of year 153, but in 2025 day 153 is 2 June. The match
  // therefore depends on mask 0x58 leaving out the day of month while the day of year is still
  // compared.
  Counters next_year = now;
  next_year[kYear] = 2025;
  // Day 153 of 2025 is 366 days after day 153 of 2024 (29 February between).
  EXPECT_EQ(ticks_to_alarm(now, next_year, 0x58, ~0ull), 366ull * 86400);
}

}  // namespace
}  // namespace sim::rtc
