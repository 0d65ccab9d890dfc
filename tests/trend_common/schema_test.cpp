#include "trend_common/schema.hpp"

#include <gtest/gtest.h>
#include <set>

#include "support/temp_dir.hpp"
#include "trend_common/platform.hpp"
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

}  // namespace
