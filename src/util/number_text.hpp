#pragma once
// Number rounding and number texts with exact, documented rules.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace util {

/// Rounds to `places` decimal places: the decimal with that many places that
/// is nearest to the exact binary value (an exact tie goes to the even
/// digit), returned as the nearest double. The sign survives (-0.0004 at 3
/// places gives -0.0). NaN and infinities are returned unchanged.
double round_places(double value, int places);

/// Rounds to the nearest whole number, ties to even (as a double).
double round_half_even(double value);

/// Fixed-decimal text with `places` decimals of the exact value, ties to
/// even ("%.3f"); negative zero keeps its sign; NaN gives "nan", infinities
/// "inf" and "-inf".
std::string fixed_decimal(double value, int places);

/// Shortest text that reads back as the same double: fixed notation for
/// magnitudes from 1e-4 to below 1e16 and for zero (".0" appended to a whole
/// value: "1.0", "-0.0"), otherwise exponent notation ("1e-05", "1.5e+16").
/// NaN gives "nan", infinities "inf" and "-inf" (see json_double for JSON).
std::string shortest_double(double value);

/// A run of ASCII digits read as an unsigned decimal number.
struct DigitRun {
  std::size_t digits = 0;   ///< digits in the run; 0 when no digit stands there
  std::uint64_t value = 0;  ///< their value; UINT64_MAX when it does not fit
  bool overflow = false;    ///< the value is above UINT64_MAX
};

/// The run of ASCII digits that starts at `pos` of `text` (none when `pos`
/// is at or past the end), at most `max_digits` of them. The one digit
/// reader of the toolkit: the readers below and every caller that needs
/// another rule (a whole text, a variable width, saturation) build on it.
DigitRun read_digit_run(std::string_view text, std::size_t pos, std::size_t max_digits = std::string_view::npos);

/// The number that exactly `count` ASCII digits at `pos` of `text` spell
/// (at most 9 digits); empty when the text is shorter or one of them is no
/// digit.
std::optional<int> read_digits(std::string_view text, std::size_t pos, std::size_t count);

/// Parses a whole decimal number: optional "+" or "-", then one or more
/// ASCII digits, nothing else. Empty on any other text or on overflow.
std::optional<std::int64_t> parse_whole(std::string_view text);

/// Parses a decimal number: optional sign, digits with an optional point and
/// fraction (at least one digit), optional exponent; also "nan", "inf" and
/// "infinity" in any letter case; surrounding ASCII white space allowed.
/// Empty on any other text. Overflow gives an infinity.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace util
