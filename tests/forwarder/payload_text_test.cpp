/*
 * Checks append_real, which writes a number from its text, against the full route of strtod
 * followed by json_double. Hand-picked texts cover the borders, such as many digits, small
 * fractions and exponents, and random doubles in two spellings add breadth.
 */
#include "forwarder/payload_text.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "util/json_text.hpp"

namespace {

// The written form of a number text that skips the conversion must be the
// one the conversion gives.
TEST(FilterItems, NumberShortcutAgreesWithTheConversion) {
  std::vector<std::string> texts = {"0.0",
                                    "-0.0",
                                    "1.0",
                                    "100.0",
                                    "1.10",
                                    "0.0001",
                                    "0.00001",
                                    "0.00012",
                                    "123456789012345.0",
                                    "123456789012345.6",
                                    "1234567890123456.0",
                                    "9999999999999999.0",
                                    "0.30000000000000004",
                                    "0.1",
                                    "2.50",
                                    "00.5",
                                    "1.5e3",
                                    "-12.25",
                                    "0.000",
                                    "5.0000000000000001"};
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<int> digits(1, 17), exponent(-8, 18);
  for (int i = 0; i < 20000; ++i) {
    // The shift leaves a 53-bit integer, which ldexp scales below 2^(3 * exponent). With exponents
    // from -8 to 18 the bound runs from 2^-24 to 2^54, past both ends of the range written without
    // an exponent.
    double d = std::ldexp(static_cast<double>(rng() >> 11), exponent(rng) * 3 - 53) * (i % 2 ? -1 : 1);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits(rng) % 8, d);
    texts.emplace_back(buf);
    texts.push_back(util::json_double(d));
  }
  for (const auto& t : texts) {
    // "%.0f" prints no point, and such a text is an integer, not a real, so it is left out.
    if (t.find_first_of(".eE") == std::string::npos) continue;
    std::string fast;
    forwarder::append_real(fast, t);
    EXPECT_EQ(fast, util::json_double(std::strtod(t.c_str(), nullptr))) << t;
  }
}

}  // namespace
