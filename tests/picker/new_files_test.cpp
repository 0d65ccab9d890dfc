#include "picker/new_files.hpp"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::pair<std::int64_t, std::string>> contents(const picker::NewFiles& files) {
  std::vector<std::pair<std::int64_t, std::string>> out;
  for (const auto& [when, path] : files) out.emplace_back(when, std::string(path));
  return out;
}

using Files = std::vector<std::pair<std::int64_t, std::string>>;

// The order of the run: by measurement time, a file listed earlier before a
// later one of the same time, every path whole after the sort, whatever
// folder (or none) and separator it has.
TEST(NewFiles, SortsByTimeKeepingTheListingOrderOfEqualTimes) {
  picker::NewFiles files;
  EXPECT_TRUE(files.empty());
  const std::string long_path = "root/data/" + std::string(300, 'x') + "/20240501000000.trm";
  files.emplace_back(30, "d/t/c");
  files.emplace_back(10, long_path);
  files.emplace_back(20, "d/t/b-second");
  files.emplace_back(20, "d/t/b-first-listed-later");
  files.emplace_back(20, "");
  files.emplace_back(-5, "d/t/before-1970");
  files.emplace_back(25, "C:\\site\\t\\20240501000000.trm");
  files.emplace_back(25, "no-folder.trm");
  files.emplace_back(25, "d/t/");
  files.emplace_back(25, "d/t/c");
  files.sort_by_time();
  EXPECT_EQ(contents(files), (Files{{-5, "d/t/before-1970"},
                                    {10, long_path},
                                    {20, "d/t/b-second"},
                                    {20, "d/t/b-first-listed-later"},
                                    {20, ""},
                                    {25, "C:\\site\\t\\20240501000000.trm"},
                                    {25, "no-folder.trm"},
                                    {25, "d/t/"},
                                    {25, "d/t/c"},
                                    {30, "d/t/c"}}));
  EXPECT_EQ(files.size(), 10u);
  EXPECT_EQ(files.back().first, 30);
  EXPECT_EQ(files[1].second, long_path);
  EXPECT_EQ(files.end() - files.begin(), 10);
  EXPECT_THROW(files.emplace_back(1, "d/" + std::string(70000, 'n')), std::length_error);
  EXPECT_EQ(files.size(), 10u);
}

// A stop request or a file still arriving cuts the list: the first files
// stay as they were, a longer size changes nothing, and adding goes on
// after the cut.
TEST(NewFiles, ResizeKeepsTheFirstFilesAndAddingGoesOn) {
  picker::NewFiles files{{1, "a"}, {2, "bb"}, {3, "ccc"}};
  files.resize(5);
  EXPECT_EQ(contents(files), (Files{{1, "a"}, {2, "bb"}, {3, "ccc"}}));
  files.resize(2);
  EXPECT_EQ(contents(files), (Files{{1, "a"}, {2, "bb"}}));
  files.emplace_back(4, "dddd");
  EXPECT_EQ(contents(files), (Files{{1, "a"}, {2, "bb"}, {4, "dddd"}}));
  files.resize(0);
  EXPECT_TRUE(files.empty());
  EXPECT_EQ(files.begin(), files.end());

  // Many files, more than any reservation made: every path stays whole.
  picker::NewFiles many;
  many.reserve(10, 100);
  for (int i = 0; i < 20000; ++i) many.emplace_back(20000 - i, "root/data/tag/" + std::to_string(i) + ".trm");
  many.sort_by_time();
  ASSERT_EQ(many.size(), 20000u);
  for (std::size_t i = 0; i < many.size(); ++i) {
    ASSERT_EQ(many[i].first, static_cast<std::int64_t>(i + 1));
    ASSERT_EQ(many[i].second, "root/data/tag/" + std::to_string(19999 - i) + ".trm");
  }
}

}  // namespace
