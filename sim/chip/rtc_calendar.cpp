/*
 * Works out what the RTC counters hold after a number of one-second ticks, which fields changed on
 * the way, and how far off the next alarm or selected increment is. tick() defines a single step,
 * and advance() reaches the same result in larger jumps. The two searches work on a copy of the
 * counters and use advance() to hop between the seconds where something can happen. Counters may
 * hold values out of range, since registers store what is written, so the arithmetic falls back to
 * single ticks until the time of day is valid. No state is kept between calls.
 */
#include "chip/rtc_calendar.hpp"

#include <cstdio>

#include "core/numbers.hpp"

namespace sim::rtc {

namespace {

constexpr std::uint32_t kSecondsPerMinute = 60, kSecondsPerHour = 3600, kSecondsPerDay = 86400;
constexpr std::uint32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Increments `v`, rolling from `last` (or anything beyond it) to `first`;
// answers whether it rolled over.
bool step(std::uint32_t& v, std::uint32_t first, std::uint32_t last) {
  if (v >= last) {
    v = first;
    return true;
  }
  ++v;
  return false;
}

bool time_of_day_valid(const Counters& c) {
  return c[kSec] < 60 && c[kMin] < 60 && c[kHour] < 24;
}

std::uint32_t time_of_day(const Counters& c) {
  return c[kHour] * kSecondsPerHour + c[kMin] * kSecondsPerMinute + c[kSec];
}

constexpr std::uint32_t bit(Field f) {
  return 1u << f;
}

// Midnight: DOM, DOW and DOY together, DOM carrying into MONTH and YEAR.
std::uint32_t next_day(Counters& c) {
  std::uint32_t changed = bit(kDom) | bit(kDow) | bit(kDoy);
  step(c[kDow], 0, 6);
  // DOY steps before YEAR does, so the length is that of the year now ending: 365 rolls to 1 in a
  // common year but goes on to 366 in a leap year.
  step(c[kDoy], 1, year_length(c[kYear]));
  if (step(c[kDom], 1, month_length(c[kMonth], c[kYear]))) {
    changed |= bit(kMonth);
    if (step(c[kMonth], 1, 12)) {
      changed |= bit(kYear);
      // Past the largest value the field can hold, the year wraps to 0.
      step(c[kYear], 0, kFieldMask[kYear]);
    }
  }
  return changed;
}

// Ticks from a valid time of day to the next start of a minute, an hour, a
// day.
std::uint64_t to_next_minute(const Counters& c) {
  return kSecondsPerMinute - c[kSec];
}
std::uint64_t to_next_hour(const Counters& c) {
  return kSecondsPerHour - (c[kMin] * kSecondsPerMinute + c[kSec]);
}
std::uint64_t to_next_day(const Counters& c) {
  return kSecondsPerDay - time_of_day(c);
}

// Steps forward on a ring of `modulo` values, 0 when equal. `from` may equal `modulo`, as when
// minute 59 is passed as 60: the distance is then `to` itself.
std::uint64_t forward_distance(std::uint32_t from, std::uint32_t to, std::uint32_t modulo) {
  return (to + modulo - from) % modulo;
}

// A compared alarm field that the counter can never hold again.
bool alarm_unreachable(const Counters& now, const Counters& al, std::uint32_t amr) {
  const auto compared = [&](Field f) { return (amr & bit(f)) == 0; };
  // A set AMR bit leaves its field out, so with all eight set there is no alarm to reach.
  if ((amr & 0xFF) == 0xFF) return true;
  // Only single fields are checked. A combination such as day 31 in month 2 passes here and makes
  // ticks_to_alarm() run to its horizon.
  return (compared(kSec) && al[kSec] > 59) || (compared(kMin) && al[kMin] > 59) ||
         (compared(kHour) && al[kHour] > 23) || (compared(kDow) && al[kDow] > 6) ||
         (compared(kDom) && (al[kDom] < 1 || al[kDom] > 31)) ||
         (compared(kDoy) && (al[kDoy] < 1 || al[kDoy] > 366)) ||
         (compared(kMonth) && (al[kMonth] < 1 || al[kMonth] > 12)) ||
         (compared(kYear) && al[kYear] < now[kYear]);
}

// How far to go from a state that does not match to the next state that
// might: to the alarm's second in this minute, its minute in this hour, its
// hour today, or the next midnight, whichever the first differing field
// (from SEC up) asks for.
std::uint64_t next_candidate(const Counters& c, const Counters& al, std::uint32_t amr) {
  if (!time_of_day_valid(c)) return 1;
  const auto differs = [&](Field f) { return (amr & bit(f)) == 0 && c[f] != al[f]; };
  if (differs(kSec)) return forward_distance(c[kSec], al[kSec], 60);
  // From 10:20:30 to minute 25: 30 seconds to 10:21:00 plus 60 x 4 gives 270, landing on 10:25:00.
  // Landing at the start of the minute skips no match; if second 30 is compared as well, the next
  // call adds 30.
  if (differs(kMin)) return to_next_minute(c) + 60 * forward_distance(c[kMin] + 1, al[kMin], 60);
  if (differs(kHour)) return to_next_hour(c) + 3600 * forward_distance(c[kHour] + 1, al[kHour], 24);
  for (Field f : {kDom, kDow, kDoy, kMonth, kYear})
    if (differs(f)) return to_next_day(c);
  return 1;  // matches now: the next match is at a later tick
}

// Days from 1 January 1970 to a Gregorian date (negative before).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end, so January and February
  // belong to the year before.
  y -= m <= 2;
  // An era is 400 years or 146097 days; subtracting 399 makes the division round down for negative
  // years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // (153 x months since March + 2) / 5 is the number of days before the month: for May, 308 / 5 =
  // 61, which is March's 31 plus April's 30.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1 January 1970, era 4 gives 584388 and doe is 135080; their sum is 719468, so the result
  // is 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool gregorian_leap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

}  // namespace

std::uint32_t month_length(std::uint32_t month, std::uint32_t year) {
  // MONTH can be written as 0 or above 12, which must not index the table.
  if (month < 1 || month > 12) return 31;
  return kMonthDays[month - 1] + (month == 2 && is_leap(year) ? 1 : 0);
}

std::uint32_t year_length(std::uint32_t year) {
  return is_leap(year) ? 366 : 365;
}

// Answers a mask with one bit per field that changed, stopping at the first field that does not
// roll over.
std::uint32_t tick(Counters& c) {
  std::uint32_t changed = bit(kSec);
  if (!step(c[kSec], 0, 59)) return changed;
  changed |= bit(kMin);
  if (!step(c[kMin], 0, 59)) return changed;
  changed |= bit(kHour);
  if (!step(c[kHour], 0, 23)) return changed;
  return changed | next_day(c);
}

std::uint32_t advance(Counters& c, std::uint64_t n) {
  std::uint32_t changed = 0;
  // Out-of-range time fields roll over tick by tick first (within an hour).
  while (n > 0 && !time_of_day_valid(c)) {
    changed |= tick(c);
    --n;
  }
  if (n == 0) return changed;
  const std::uint64_t total = time_of_day(c) + n;
  const std::uint32_t tod = static_cast<std::uint32_t>(total % kSecondsPerDay);
  const std::uint64_t days = total / kSecondsPerDay;
  changed |= bit(kSec);
  // These tests need the old time of day, so they come before the fields are overwritten. From
  // 10:59:50, 15 ticks pass both limits of 10, and the time becomes 11:00:05.
  if (n >= to_next_minute(c)) changed |= bit(kMin);
  if (n >= to_next_hour(c)) changed |= bit(kHour);
  c[kHour] = tod / kSecondsPerHour;
  c[kMin] = tod / kSecondsPerMinute % 60;
  c[kSec] = tod % kSecondsPerMinute;
  for (std::uint64_t d = 0; d < days; ++d) changed |= next_day(c);
  return changed;
}

bool alarm_matches(const Counters& now, const Counters& alarm, std::uint32_t amr) {
  // With no field compared, the loop below would match at every tick.
  if ((amr & 0xFF) == 0xFF) return false;
  for (int f = 0; f < kFieldCount; ++f)
    if ((amr & (1u << f)) == 0 && now[f] != alarm[f]) return false;
  return true;
}

std::optional<std::uint64_t> ticks_to_alarm(const Counters& now, const Counters& alarm,
                                            std::uint32_t amr, std::uint64_t horizon) {
  if (alarm_unreachable(now, alarm, amr)) return std::nullopt;
  Counters c = now;
  std::uint64_t ticks = 0;
  while (ticks < horizon) {
    std::uint64_t jump = next_candidate(c, alarm, amr);
    // A jump of 0 would leave the state as it is and the loop would never end. As each jump is at
    // least 1, a match at the present moment is not reported, only a later one.
    if (jump == 0) jump = 1;
    advance(c, jump);
    ticks += jump;
    if (ticks <= horizon && alarm_matches(c, alarm, amr)) return ticks;
    // Once the year is past a compared alarm year, searching on to the horizon is pointless.
    if (c[kYear] > alarm[kYear] && (amr & bit(kYear)) == 0) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> ticks_to_increment(const Counters& now, std::uint32_t ciir,
                                                std::uint64_t horizon) {
  ciir &= 0xFF;
  if (ciir == 0) return std::nullopt;
  Counters c = now;
  std::uint64_t ticks = 0;
  while (ticks < horizon) {
    // Single ticks serve when seconds are selected or the time of day is out of range; otherwise
    // the jump goes to the next start of the shortest selected unit.
    std::uint64_t jump = 1;
    if (time_of_day_valid(c) && (ciir & bit(kSec)) == 0) {
      if (ciir & bit(kMin)) {
        jump = to_next_minute(c);
      } else if (ciir & bit(kHour)) {
        jump = to_next_hour(c);
      } else {
        jump = to_next_day(c);  // the date fields change only at midnight
      }
    }
    const std::uint32_t changed = advance(c, jump);
    ticks += jump;
    // A midnight may change only unselected fields, and then the search goes on. With only MONTH
    // selected at 23:00 on 30 January, the first jump of 3600 finds nothing and the next brings
    // the answer to 90000.
    if ((changed & ciir) != 0 && ticks <= horizon) return ticks;
  }
  return std::nullopt;
}

Counters from_date(int year, int month, int day, int hour, int minute, int second) {
  Counters c{};
  c[kSec] = static_cast<std::uint32_t>(second);
  c[kMin] = static_cast<std::uint32_t>(minute);
  c[kHour] = static_cast<std::uint32_t>(hour);
  c[kDom] = static_cast<std::uint32_t>(day);
  c[kMonth] = static_cast<std::uint32_t>(month);
  c[kYear] = static_cast<std::uint32_t>(year);
  // Negative before 1970, hence the + 7 in the weekday: 31 December 1969 is -1, giving (-1 + 7 +
  // 4) % 7 = 3, a Wednesday.
  const std::int64_t days =
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // 1 January 1970 was a Thursday (4).
  c[kDow] = static_cast<std::uint32_t>(((days % 7) + 7 + 4) % 7);
  c[kDoy] = static_cast<std::uint32_t>(days - days_from_civil(year, 1, 1) + 1);
  return c;
}

std::optional<Counters> parse_date(const std::string& text) {
  if (!is_date_time_text(text)) return std::nullopt;
  int y, mo, d, h, mi, s;
  char sep;
  int used = 0;
  // %n is not counted among the seven conversions; comparing `used` with the length rejects
  // trailing text.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &y, &mo, &d, &sep, &h, &mi, &s,
                  &used) != 7 ||
      static_cast<std::size_t>(used) != text.size() || (sep != 'T' && sep != ' '))
    return std::nullopt;
  if (y < 0 || y > 4095 || mo < 1 || mo > 12 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 ||
      s > 59)
    return std::nullopt;
  // The month is known to be 1 to 12 by now, so the index stays inside the table.
  const int length = mo == 2 ? (gregorian_leap(y) ? 29 : 28) : static_cast<int>(kMonthDays[mo - 1]);
  if (d < 1 || d > length) return std::nullopt;
  return from_date(y, mo, d, h, mi, s);
}

}  // namespace sim::rtc
