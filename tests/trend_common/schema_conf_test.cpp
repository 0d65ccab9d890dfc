/*
 * Checks the schema tables against one another, the platform profiles against fixed values, and
 * the site configuration reader against small files in a temporary folder. The schema test
 * rebuilds the record keys and their types from CSV_DICT, so a change to that table must be
 * matched in RESKEYS and RESDICT. The tests share no state.
 */
#include <gtest/gtest.h>

#include <set>

#include "support/temp_dir.hpp"
#include "trend_common/platform.hpp"
#include "trend_common/schema.hpp"
#include "trend_common/site_conf.hpp"

namespace {

TEST(Schema, RecordKeysFollowTheSourceTable) {
  // RESKEYS: Tag, MeasureTime, then the record keys of CSV_DICT at first appearance.
  std::vector<std::string_view> expected = {"Tag", "MeasureTime"};
  for (const auto& k : trend::CSV_DICT) {
    if (std::find(expected.begin(), expected.end(), k.record) == expected.end()) {
      expected.push_back(k.record);
    }
  }
  ASSERT_EQ(expected.size(), trend::RESKEYS.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(trend::RESKEYS[i], expected[i]);
    // The type of a record key is that of its first source row.
    if (i >= 2) {
      // The first two keys are listed by hand; every later one came out of CSV_DICT above, so
      // first is always set before its type is read.
      const trend::SourceKey* first = nullptr;
      for (const auto& k : trend::CSV_DICT) {
        if (!first && k.record == expected[i]) first = &k;
      }
      EXPECT_EQ(trend::RESDICT[i].second, first->type) << expected[i];
    }
  }
  // 36 of the 52 header names are source keys.
  int read = 0;
  for (auto n : trend::DBL_DATAKEY) read += trend::find_source_key(n) != nullptr;
  EXPECT_EQ(read, 36);
  EXPECT_EQ(trend::DBL_DATAKEY[41], "ODR");
  EXPECT_EQ(trend::DBL_DATAKEY[50], "Dev_Tmp");
}

TEST(Platform, ProfilesDiffer) {
  EXPECT_EQ(trend::WINDOWS_PLATFORM.script_ext, ".cmd");
  EXPECT_EQ(trend::LINUX_PLATFORM.script_pfx, "./");
  EXPECT_EQ(trend::CONF_FILE, trend::ON_WINDOWS ? "trm_trend_win.conf" : "trm_trend_linux.conf");
}

TEST(SiteConf, PositionalLines) {
  testing_support::TempDir dir;
  struct Case {
    std::string content;
    std::vector<std::string> values;
  };
  // A value's place is its line: a line with only a comment yields an empty value, while blank
  // lines ahead of the first value are skipped and a fifth value is dropped.
  const std::vector<Case> cases = {
      {"/root\t# data root path\n\t# c\n\t# age\n\t# n\n", {"/root", "", "", ""}},
      {"\n\n  \n/r\nUTC # x\n30\n5\nextra\n", {"/r", "UTC", "30", "5"}},
      {"# only comment\n", {""}},
      {"a\r\nb\rc\vd", {"a", "b", "c", "d"}},
      {"\xC2\xA0/r\xC2\xA0\n", {"/r"}},
      {"x\xFFy\n", {"x\\xffy"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    testing_support::write_bytes(dir / "c.conf", c.content);
    auto v = trend::read_site_conf(dir / "c.conf");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, c.values) << c.content;
  }
  EXPECT_FALSE(trend::read_site_conf(dir / "missing.conf").has_value());
}

}  // namespace
