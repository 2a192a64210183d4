// The one syntax of the numbers a person gives the simulator: on the command
// line, in part options and in board files alike.
//
//   decimal  [-]DIGITS[.DIGITS] or [-].DIGITS          3.3  -10.125  .5
//   integer  [-]DIGITS, or 0x and hexadecimal digits   80  0x50
//   time     a decimal number of seconds, or one with   2.5  1s  500ms  20us
//            a unit ps ns us ms s                       (exact to the ps)
//
// Nothing else: no spaces around it, no '+', no exponent, no "inf", no
// octal. A text that is not one of these whole is refused, never read in
// part, so " 80" and "+80" fail as "80x" does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/time.hpp"

namespace sim {

std::optional<double> parse_decimal(std::string_view text);
// nullopt also outside the range of long long.
std::optional<long long> parse_integer(std::string_view text);
// nullopt also beyond what 64 bits of picoseconds count (then *too_long, if
// given, is set). Digits finer than a picosecond are dropped.
std::optional<Picos> parse_time(std::string_view text, bool* too_long = nullptr);

// "YYYY-MM-DDTHH:MM:SS" shaped: digits where the digits go (a space may
// stand for the T). Whether it is a real date is the caller's question.
bool is_date_time_text(std::string_view text);

// A number as a person writes it: "3.3", "0", "0.000001" (shortest digits
// that read back the same, never an exponent).
std::string format_decimal(double x);

}  // namespace sim
