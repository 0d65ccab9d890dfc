/*
 * Pins how numbers become text and text becomes numbers, mostly through tables of an input and its
 * exact result. Rounding works on the binary value a double really holds, so a decimal that looks
 * like a tie often is none. The readers report bad input through an empty optional or an overflow
 * flag, and the JSON writer turns UTF-8 into pure ASCII.
 */
#include "util/number_text.hpp"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_text.hpp"

namespace {

TEST(Rounding, ExactBinaryValueTiesToEven) {
  struct Case {
    double value;
    int places;
    double expected;
  };
  const std::vector<Case> cases = {
      {36.25, 1, 36.2},  // exact tie: even digit
      {36.35, 1, 36.4},  // binary value above the tie
      {1.0005, 3, 1.0},  // binary value below the tie
      {2.0005, 3, 2.001}, {-0.0005, 3, -0.001}, {2.5, 0, 2.0}, {3.5, 0, 4.0}, {123456.7891, 3, 123456.789},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::round_places(c.value, c.places), c.expected) << c.value;
  }
  // Zero keeps the sign of what was rounded. Since -0.0 == 0.0 holds, only signbit can tell the
  // two apart.
  double z = util::round_places(-0.0004, 3);
  EXPECT_EQ(z, 0.0);
  EXPECT_TRUE(std::signbit(z));
  EXPECT_TRUE(std::isnan(util::round_places(std::nan(""), 3)));
  EXPECT_EQ(util::round_half_even(0.5), 0.0);
  EXPECT_EQ(util::round_half_even(1.5), 2.0);
  // Even, not away from zero: -12.5 lies midway between -13 and -12, and -12 is the even one.
  EXPECT_EQ(util::round_half_even(-12.5), -12.0);
}

TEST(NumberText, FixedDecimals) {
  struct Case {
    double value;
    int places;
    std::string text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // 5.75 and 5.25 are exact in binary, so both are true ties: 5.75 goes up to the even 8, 5.25
  // down to the even 2. A NaN loses its sign while -0.0 keeps it, and 1e20 is written out without
  // an exponent.
  const std::vector<Case> cases = {
      {5.75, 1, "5.8"},          {5.25, 1, "5.2"},
      {-0.0, 3, "-0.000"},       {9.0, 1, "9.0"},
      {-3.5, 1, "-3.5"},         {1.0005, 3, "1.000"},
      {inf, 3, "inf"},           {-inf, 1, "-inf"},
      {-std::nan(""), 3, "nan"}, {1e20, 3, "100000000000000000000.000"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::fixed_decimal(c.value, c.places), c.text);
}

TEST(NumberText, ShortestRoundTrip) {
  struct Case {
    double value;
    std::string text, json;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The rows fix where the exponent form starts: 0.0001 is still plain and 0.00001 is not;
  // 9999999999999998.0 is plain and 1e16 is not. A plain whole number keeps ".0", and an exponent
  // has at least two digits. The JSON text differs only for the infinities and NaN.
  const std::vector<Case> cases = {
      {1.0, "1.0", "1.0"},
      {-0.0, "-0.0", "-0.0"},
      {0.0, "0.0", "0.0"},
      {1.1, "1.1", "1.1"},
      {0.0001, "0.0001", "0.0001"},
      {0.00001, "1e-05", "1e-05"},
      {1.5e16, "1.5e+16", "1.5e+16"},
      {1e16, "1e+16", "1e+16"},
      {9999999999999998.0, "9999999999999998.0", "9999999999999998.0"},
      {100000.0, "100000.0", "100000.0"},
      {123.456, "123.456", "123.456"},
      {-2.5e-7, "-2.5e-07", "-2.5e-07"},
      {1.7976931348623157e308, "1.7976931348623157e+308", "1.7976931348623157e+308"},
      {5e-324, "5e-324", "5e-324"},
      {inf, "inf", "Infinity"},
      {-inf, "-inf", "-Infinity"},
      {std::nan(""), "nan", "NaN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::shortest_double(c.value), c.text);
    EXPECT_EQ(util::json_double(c.value), c.json);
  }
}

TEST(DigitReader, RunsWidthsAndOverflow) {
  constexpr std::uint64_t MAX = UINT64_MAX;
  constexpr std::size_t ANY = std::string_view::npos;
  struct Case {
    std::string_view text;
    std::size_t pos, max_digits;
    util::DigitRun want;
  };
  // The wanted run is digits, value, overflow. Digits counts leading zeros too, so "01" gives 2
  // digits and value 1. After an overflow the value stays at MAX but the count goes on to the end
  // of the run: 23 nines before the "x" give 23.
  const Case cases[] = {
      {"2024/01", 0, ANY, {4, 2024, false}},
      {"2024/01", 5, ANY, {2, 1, false}},
      {"2024/01", 4, ANY, {0, 0, false}},  // no digit at pos
      {"2024/01", 7, ANY, {0, 0, false}},  // at the end
      {"2024/01", 9, ANY, {0, 0, false}},  // past the end
      {"123456", 0, 2, {2, 12, false}},    // at most max_digits
      {"123456", 2, 0, {0, 0, false}},
      {"0000000000000000000000042", 0, ANY, {25, 42, false}},  // leading zeros never overflow
      {"18446744073709551615", 0, ANY, {20, MAX, false}},
      {"18446744073709551616", 0, ANY, {20, MAX, true}},
      {"99999999999999999999999x", 0, ANY, {23, MAX, true}},
      {"184467440737095516150", 0, 20, {20, MAX, false}},  // the cap comes before the overflow
      {"\xD9\xA3", 0, ANY, {0, 0, false}},                 // ARABIC-INDIC DIGIT THREE is no ASCII digit
  };
  for (const Case& c : cases) {
    const util::DigitRun got = util::read_digit_run(c.text, c.pos, c.max_digits);
    EXPECT_EQ(got.digits, c.want.digits) << c.text << " at " << c.pos;
    EXPECT_EQ(got.value, c.want.value) << c.text << " at " << c.pos;
    EXPECT_EQ(got.overflow, c.want.overflow) << c.text << " at " << c.pos;
  }
  // Exactly `count` digits, or nothing.
  EXPECT_EQ(util::read_digits("T12:34", 1, 2), 12);
  EXPECT_EQ(util::read_digits("123456789", 0, 9), 123456789);
  // Zero digits may be asked for right at the end of the text (position 1 of "1"), but not beyond
  // it, as the next line shows.
  EXPECT_EQ(util::read_digits("1", 1, 0), 0);
  EXPECT_FALSE(util::read_digits("1", 2, 0));
  EXPECT_FALSE(util::read_digits("T1:34", 1, 2));
  EXPECT_FALSE(util::read_digits("T1", 1, 2));
  EXPECT_FALSE(util::read_digits("-1", 0, 2));
}

TEST(NumberParsing, WholeAndDecimal) {
  EXPECT_EQ(util::parse_whole("+080"), 80);
  EXPECT_EQ(util::parse_whole("-5"), -5);
  EXPECT_FALSE(util::parse_whole(""));
  EXPECT_FALSE(util::parse_whole("+"));
  EXPECT_FALSE(util::parse_whole("1.0"));
  EXPECT_FALSE(util::parse_whole(" 1"));
  // Too large gives no value at all, unlike read_digit_run, which gives MAX and a flag.
  EXPECT_FALSE(util::parse_whole("99999999999999999999"));
  EXPECT_EQ(util::parse_whole("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(util::parse_whole("-9223372036854775807"), -INT64_MAX);
  EXPECT_FALSE(util::parse_whole("9223372036854775808"));
  EXPECT_FALSE(util::parse_whole("1-"));
  // Blanks around a decimal are accepted, though parse_whole refuses " 1" above.
  EXPECT_EQ(util::parse_decimal(" 12.5 "), 12.5);
  EXPECT_EQ(util::parse_decimal("-1e3"), -1000.0);
  EXPECT_EQ(util::parse_decimal(".5"), 0.5);
  EXPECT_EQ(util::parse_decimal("5."), 5.0);
  EXPECT_TRUE(std::isnan(*util::parse_decimal("NaN")));
  EXPECT_EQ(util::parse_decimal("-Infinity"), -std::numeric_limits<double>::infinity());
  // strtod alone would not do here: it reads "0x10" as 16 and takes the "1" of "1,5", leaving the
  // rest unread.
  for (const char* bad : {"", "abc", "1e", "--1", "1,5", ".", "e5", "0x10"}) {
    EXPECT_FALSE(util::parse_decimal(bad)) << bad;
  }
}

TEST(JsonText, AsciiOnlyStrings) {
  struct Case {
    std::string in, out;
  };
  // Characters beyond U+FFFF need two escapes. For U+1F600, subtracting 0x10000 leaves 0xF600; its
  // upper ten bits, 0x3D, give d83d and its lower ten, 0x200, give de00. DEL is escaped as well,
  // but the slash is left alone.
  const std::vector<Case> cases = {
      {"abc", "\"abc\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {"\x01\x7f", "\"\\u0001\\u007f\""},
      {"\xC3\xA4\xE6\x97\xA5", "\"\\u00e4\\u65e5\""},
      {"\xF0\x9F\x98\x80", "\"\\ud83d\\ude00\""},
      {"/", "\"/\""},
  };
  for (const auto& c : cases) {
    std::string out;
    util::append_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

}  // namespace
