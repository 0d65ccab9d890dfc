#include "util/fs.hpp"

#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/process.hpp"
#include "util/time_util.hpp"

namespace {

using testing::HasSubstr;

using testing_support::TempDir;

TEST(AtomicWrite, ReplacesContentKeepsModeAndLeavesNoTemp) {
  TempDir dir;
  auto f = dir / "mark";
  util::atomic_write(f, "one\n");
  EXPECT_EQ(util::read_file(f), "one\n");
  ::chmod(f.c_str(), 0640);
  util::atomic_write(f, "two\n");
  EXPECT_EQ(util::read_file(f), "two\n");
  struct stat st;
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
  // A folder that does not exist: the error names the path, nothing is created.
  EXPECT_THROW(util::atomic_write(dir / "no" / "x", "y"), util::IoError);
  try {
    util::read_file(dir / "absent");
    FAIL();
  } catch (const util::IoError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
    EXPECT_THAT(std::string(e.what()), HasSubstr("absent"));
  }
}

TEST(Paths, Join) {
  EXPECT_EQ(util::join_path("", "data"), "data");
  EXPECT_EQ(util::join_path("/a", "data"), "/a/data");
  EXPECT_EQ(util::join_path("/", "data"), "/data");
  EXPECT_EQ(util::join_path("C:\\x", "y", '\\'), "C:\\x\\y");
}

}  // namespace
