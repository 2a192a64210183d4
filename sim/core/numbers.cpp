/*
 * Turns typed text into numbers, and a double back into text. The decimal and time readers first
 * put the text through is_decimal(), while parse_integer() checks its characters as it goes, so
 * the wider syntax of the standard library is not let in. Integers and times are built up in
 * 64-bit arithmetic with a test for overflow, which keeps them exact where a double would round. A
 * refusal is an empty optional, and no state is kept between calls.
 */
#include "core/numbers.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace sim {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// [-]DIGITS[.DIGITS] or [-].DIGITS, with at least one digit.
bool is_decimal(std::string_view t, bool allow_minus) {
  if (allow_minus && !t.empty() && t.front() == '-') t.remove_prefix(1);
  bool digits = false, dot = false;
  for (char c : t) {
    if (is_digit(c)) {
      digits = true;
    } else if (c == '.' && !dot) {
      dot = true;
    } else {
      return false;
    }
  }
  return digits;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
  // from_chars alone would also take "1e5" and "inf", so the shape is checked first.
  if (!is_decimal(text, true)) return std::nullopt;
  double x = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), x);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(x))
    return std::nullopt;
  return x;
}

std::optional<long long> parse_integer(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  std::uint64_t magnitude = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    for (char c : text.substr(2)) {
      const int v = hex_value(c);
      // Above UINT64_MAX >> 4 one of the top four bits is set, and the shift would lose it.
      if (v < 0 || magnitude > (UINT64_MAX >> 4)) return std::nullopt;
      magnitude = magnitude << 4 | static_cast<unsigned>(v);
    }
  } else {
    if (text.empty()) return std::nullopt;
    for (char c : text) {
      if (!is_digit(c) || __builtin_mul_overflow(magnitude, 10u, &magnitude) ||
          __builtin_add_overflow(magnitude, static_cast<unsigned>(c - '0'), &magnitude))
        return std::nullopt;
    }
  }
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  // 2^63 does not fit a long long, so it cannot be converted and then negated:
  // "-9223372036854775808" takes its own branch.
  if (negative) return magnitude == kMax + 1 ? INT64_MIN : -static_cast<long long>(magnitude);
  return static_cast<long long>(magnitude);
}

std::optional<Picos> parse_time(std::string_view text, bool* too_long) {
  struct Unit {
    std::string_view suffix;
    Picos picos;
  };
  static constexpr Unit kUnits[] = {{"ps", 1},
                                    {"ns", 1'000},
                                    {"us", kPicosPerMicro},
                                    {"ms", kPicosPerMilli},
                                    {"s", kPicosPerSecond}};
  Picos scale = kPicosPerSecond;  // a bare number is seconds
  // "5ms" also ends in "s", so the plain "s" has to come last. A lone "s" matches no unit, as a
  // suffix must leave something before it, and is_decimal() then refuses it.
  for (const Unit& u : kUnits) {
    if (text.size() > u.suffix.size() && text.substr(text.size() - u.suffix.size()) == u.suffix) {
      text.remove_suffix(u.suffix.size());
      scale = u.picos;
      break;
    }
  }
  // This return leaves *too_long unwritten, so a caller that reads it after a failure must have
  // set it beforehand.
  if (!is_decimal(text, false)) return std::nullopt;
  Picos whole = 0, frac = 0, step = scale;
  bool dot = false, overflow = false;
  for (char c : text) {
    if (c == '.') {
      dot = true;
      continue;
    }
    const auto d = static_cast<Picos>(c - '0');
    if (!dot) {
      overflow = overflow || __builtin_mul_overflow(whole, Picos{10}, &whole) ||
                 __builtin_add_overflow(whole, d, &whole);
    } else if (step > 1) {
      // For "1.5us" the scale is 1'000'000: whole is 1, step falls to 100'000, frac becomes
      // 500'000 and the result is 1'500'000 ps.
      step /= 10;
      frac += d * step;
    }
  }
  Picos picos = 0;
  overflow = overflow || __builtin_mul_overflow(whole, scale, &picos) ||
             __builtin_add_overflow(picos, frac, &picos);
  if (too_long) *too_long = overflow;
  if (overflow) return std::nullopt;
  return picos;
}

bool is_date_time_text(std::string_view text) {
  constexpr std::string_view kShape = "DDDD-DD-DDTDD:DD:DD";
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const char want = kShape[i], c = text[i];
    const bool ok = want == 'D' ? is_digit(c) : want == 'T' ? (c == 'T' || c == ' ') : c == want;
    if (!ok) return false;
  }
  return true;
}

std::string format_decimal(double x) {
  // Fixed notation can need 309 digits before the point, or well over 300 after it for the tiniest
  // values.
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(x);
  return std::string(buf, end);
}

}  // namespace sim
