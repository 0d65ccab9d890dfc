/*
 * Converts between numbers and decimal text, and rounds. The rounding functions and fixed_decimal
 * leave the decimal conversion to the C library, while shortest_double takes the shortest digits
 * from std::to_chars and lays them out itself. In the other direction, read_digits and parse_whole
 * add their own checks to the result of read_digit_run, and parse_decimal checks the grammar
 * before strtod sees the text.
 */
#include "util/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#include "util/text.hpp"

namespace util {

// glibc's printf converts the exact binary value and rounds a tie to even,
// which is the rounding rule wanted here; strtod then gives the nearest
// double of that decimal, sign included.
double round_places(double value, int places) {
  if (!std::isfinite(value)) return value;
  // The largest double has 309 digits before the point; with sign, point and terminator that
  // leaves room for 200 places.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", places, value);
  return std::strtod(buf, nullptr);
}

double round_half_even(double value) {
  if (!std::isfinite(value)) return value;
  return std::nearbyint(value);  // default rounding mode: to nearest, ties to even
}

std::string fixed_decimal(double value, int places) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", places, value);
  return buf;
}

std::string shortest_double(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  // Shortest digits in scientific form: d[.ddd]e[+-]x.
  char sci[64];
  auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  // to_chars writes no terminating zero, so the end of the text comes from res.ptr.
  std::string s(sci, res.ptr);
  std::size_t epos = s.find('e');
  int exponent = std::atoi(s.c_str() + epos + 1);
  std::string mantissa = s.substr(0, epos);
  bool negative = mantissa[0] == '-';
  if (negative) mantissa.erase(0, 1);
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  std::string out = negative ? "-" : "";
  // The exponent alone picks the notation: 1e15 is written as "1000000000000000.0", 1e16 as
  // "1e+16".
  if (exponent >= -4 && exponent < 16) {
    int point = exponent + 1;  // digits before the decimal point
    // 0.00012 has digits "12" and exponent -4, so point is -3 and three zeros go between "0." and
    // the digits.
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
      out += digits;
      out.append(static_cast<std::size_t>(point) - digits.size(), '0');
      out += ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(point));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(point));
    }
  } else {
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    char exp[16];
    std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += exp;
  }
  return out;
}

DigitRun read_digit_run(std::string_view text, std::size_t pos, std::size_t max_digits) {
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  DigitRun run;
  for (std::size_t i = pos; i < text.size() && run.digits < max_digits; ++i, ++run.digits) {
    const char c = text[i];
    if (c < '0' || c > '9') break;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With value
    // 1844674407370955161 a next digit 5 still fits (exactly UINT64_MAX), and a 6 does not. After
    // an overflow the loop goes on, so that digits still counts the whole run.
    if (run.overflow || run.value > (MAX - d) / 10) {
      run.overflow = true;
      run.value = MAX;
    } else {
      run.value = run.value * 10 + d;
    }
  }
  return run;
}

std::optional<int> read_digits(std::string_view text, std::size_t pos, std::size_t count) {
  if (pos > text.size()) return std::nullopt;
  const DigitRun run = read_digit_run(text, pos, count);
  // A run cut short by the end of the text or by another character has fewer digits than count.
  if (run.digits != count) return std::nullopt;
  return static_cast<int>(run.value);
}

std::optional<std::int64_t> parse_whole(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  const DigitRun run = read_digit_run(text, 0);
  // An overflowed run holds UINT64_MAX, so this one comparison rejects it too. The digit count
  // catches trailing characters and a second sign.
  if (run.digits != text.size() || run.value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  const auto value = static_cast<std::int64_t>(run.value);
  return negative ? -value : value;
}

std::optional<double> parse_decimal(std::string_view text) {
  std::string_view t = strip_ascii(text);
  if (t.empty()) return std::nullopt;
  std::size_t i = 0;
  bool negative = false;
  if (t[0] == '+' || t[0] == '-') {
    negative = t[0] == '-';
    ++i;
  }
  std::string rest = to_lower_ascii(t.substr(i));
  if (rest == "nan")
    return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  if (rest == "inf" || rest == "infinity") {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  // digits [. digits] [e [sign] digits], with at least one digit in the mantissa;
  // "_" separators are not accepted.
  std::size_t k = 0, n = rest.size(), mant_digits = 0;
  while (k < n && rest[k] >= '0' && rest[k] <= '9') ++k, ++mant_digits;
  if (k < n && rest[k] == '.') {
    ++k;
    while (k < n && rest[k] >= '0' && rest[k] <= '9') ++k, ++mant_digits;
  }
  // Accepts "5." and ".5" but not "." or "e5".
  if (mant_digits == 0) return std::nullopt;
  if (k < n && rest[k] == 'e') {
    ++k;
    if (k < n && (rest[k] == '+' || rest[k] == '-')) ++k;
    std::size_t exp_digits = 0;
    while (k < n && rest[k] >= '0' && rest[k] <= '9') ++k, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // strtod would stop quietly at trailing text and would also read forms such as "0x10", so
  // anything left over is rejected before the call.
  if (k != n) return std::nullopt;
  double value = std::strtod(rest.c_str(), nullptr);  // overflow gives inf, as wanted
  return negative ? -value : value;
}

}  // namespace util
