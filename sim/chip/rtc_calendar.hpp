// The real-time clock's time counters as pure arithmetic: one tick of the
// seconds counter with the chip's roll-over rules, many ticks at once, and
// how many ticks it takes until the alarm matches or a chosen field
// increments. The RTC model (rtc.cpp) keeps the time and the clocking; this
// knows only the calendar.
//
// Roll-over rules (each counter is compared against its last value, so a
// value written beyond the range rolls over at its next increment): SEC and
// MIN 0-59, HOUR 0-23, DOW 0-6, DOM 1 to the month's length (a MONTH outside
// 1..12 counts as 31 days), MONTH 1-12, DOY 1-365 or 366, YEAR 0-4095 (then
// 0). A year is a leap year when its two low bits are 0 (no century rule).
// DOM, DOW and DOY increment together at midnight; DOY's year length is that
// of the year that is ending.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace sim::rtc {

// The counters in register order (SEC at 0x20 ... YEAR at 0x3C); the same
// order as the bits of CIIR and AMR.
enum Field { kSec, kMin, kHour, kDom, kDow, kDoy, kMonth, kYear, kFieldCount };
using Counters = std::array<std::uint32_t, kFieldCount>;

// Register widths: 6, 6, 5, 5, 3, 9, 4 and 12 bits.
constexpr Counters kFieldMask = {0x3F, 0x3F, 0x1F, 0x1F, 0x7, 0x1FF, 0xF, 0xFFF};

constexpr bool is_leap(std::uint32_t year) {
  return (year & 3) == 0;
}
std::uint32_t month_length(std::uint32_t month, std::uint32_t year);
std::uint32_t year_length(std::uint32_t year);

// One tick of the seconds counter. Returns the fields that incremented, as
// CIIR bits.
std::uint32_t tick(Counters& c);

// `n` ticks (fast for any n; one step per simulated day). Returns the OR of
// the fields that incremented.
std::uint32_t advance(Counters& c, std::uint64_t n);

// Whether the fields that the alarm mask leaves compared (AMR bit = 0) equal.
bool alarm_matches(const Counters& now, const Counters& alarm, std::uint32_t amr);

// Ticks from `now` (1 = the next tick) until the first tick after which the
// alarm matches, or nothing if that does not happen within `horizon` ticks
// (or ever: a compared alarm field out of its range, a compared year already
// past, or every field masked).
std::optional<std::uint64_t> ticks_to_alarm(const Counters& now, const Counters& alarm,
                                            std::uint32_t amr, std::uint64_t horizon);

// Ticks until the first tick that increments a field selected in `ciir`, or
// nothing within `horizon` ticks (or with no field selected).
std::optional<std::uint64_t> ticks_to_increment(const Counters& now, std::uint32_t ciir,
                                                std::uint64_t horizon);

// The counters for a date and time of the proleptic Gregorian calendar, with
// the weekday (0 = Sunday) and day of year it really has.
Counters from_date(int year, int month, int day, int hour, int minute, int second);

// "YYYY-MM-DDTHH:MM:SS" (a space may stand for the T), checked for a real
// date and time in years 0-4095; nothing if it is not one.
std::optional<Counters> parse_date(const std::string& text);

}  // namespace sim::rtc
