/*
 * Pins how read_site_conf turns a text file into values by position, with comments, line ends,
 * stray bytes and byte-order marks. Every case overwrites the same file, so the cases run one
 * after the other and each sees only its own content.
 */
#include "trend_common/site_conf.hpp"

#include <gtest/gtest.h>
#include <set>

#include "support/temp_dir.hpp"
#include "trend_common/platform.hpp"
#include "trend_common/schema.hpp"

namespace {

TEST(SiteConf, PositionalLines) {
  testing_support::TempDir dir;
  struct Case {
    std::string content;
    std::vector<std::string> values;
  };
  const std::vector<Case> cases = {
      {"/root\t# data root path\n\t# c\n\t# age\n\t# n\n", {"/root", "", "", ""}},
      {"\n\n  \n/r\nUTC # x\n30\n5\nextra\n", {"/r", "UTC", "30", "5"}},
      {"# only comment\n", {""}},
      {"a\r\nb\rc\vd", {"a", "b", "c", "d"}},
      {"\xC2\xA0/r\xC2\xA0\n", {"/r"}},
      {"x\xFFy\n", {"x\\xffy"}},
      {"", {}},
      // Saved as "UTF-8 with BOM": the mark at the start is no part of line 1.
      {"\xEF\xBB\xBF/r\nutc\n", {"/r", "utc"}},
      {"\xEF\xBB\xBF\n\n/r\n", {"/r"}},
      {"/r\n\xEF\xBB\xBFutc\n", {"/r", "\xEF\xBB\xBFutc"}},
  };
  for (const auto& c : cases) {
    testing_support::write_bytes(dir / "c.conf", c.content);
    auto v = trend::read_site_conf(dir / "c.conf");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, c.values) << c.content;
  }
  // A missing file gives no value at all, unlike an empty one, which gives an empty list.
  EXPECT_FALSE(trend::read_site_conf(dir / "missing.conf").has_value());
}

}  // namespace
