// Code page 932 through the system's converter, against the shared table
// of cases that the Windows suite runs too.

#include <cstdio>
#include <gtest/gtest.h>

#include "cp932_cases.hpp"
#include "util/text.hpp"

namespace {

std::string shown(const std::string& bytes) {
  std::string out;
  char buf[8];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02x ", c);
    out += buf;
  }
  return out;
}

TEST(Cp932Table, DecodingMatchesTheSharedCases) {
  for (const auto& c : testing_support::cp932_decodings())
    EXPECT_EQ(util::decode_cp932_escaped(c.bytes), c.text) << shown(c.bytes);
}

// The narrow width counts an encodable character's bytes and one column
// for a character that the code page does not have.
TEST(Cp932Table, WidthMatchesTheSharedCases) {
  for (const auto& c : testing_support::cp932_lengths()) {
    EXPECT_EQ(util::narrow_width(c.character), c.bytes == 0 ? 1 : c.bytes) << shown(c.character);
    EXPECT_EQ(util::narrow_width("x" + c.character + "y"), (c.bytes == 0 ? 1 : c.bytes) + 2) << shown(c.character);
  }
}

}  // namespace
