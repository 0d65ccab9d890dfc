#include "util/printf_text.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(PrintfText, WritesTheWholeTextHoweverLong) {
  EXPECT_EQ(util::printf_text("%4d|%-5s|%.3f", 7, "ab", 0.5), "   7|ab   |0.500");
  EXPECT_EQ(util::printf_text("%s", "plain"), "plain");
  EXPECT_EQ(util::printf_text("%s", ""), "");
  // A host name may have 253 characters; the line around it must not be cut.
  const std::string host(253, 'h');
  const std::string line = util::printf_text("## Connecting to \"%s:%d\" ", host.c_str(), 1883);
  EXPECT_EQ(line, "## Connecting to \"" + host + ":1883\" ");
  const std::string long_text(5000, 'x');
  EXPECT_EQ(util::printf_text("<%s>", long_text.c_str()), "<" + long_text + ">");
}

}  // namespace
