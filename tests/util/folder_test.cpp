/*
 * Checks the folder helpers against a real directory tree: each test fills its own TempDir, makes
 * the calls and looks at what is then on disk. Failure shows in two shapes, a thrown
 * filesystem_error or a true result from try_make_folders. The last test also depends on the
 * process's working folder, which must not change while it runs.
 */
#include "util/folder.hpp"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/file.hpp"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

TEST(Folders, MakeFoldersCreatesEveryMissingLevelAndFailsBelowAFile) {
  TempDir dir;
  util::make_folders(dir / "a" / "b" / "c");
  EXPECT_TRUE(util::is_dir(dir / "a" / "b" / "c"));
  util::make_folders(dir / "a" / "b" / "c");  // already there: nothing to do
  // False means no error, not "nothing made": the same call below a plain file gives true further
  // down.
  EXPECT_FALSE(util::try_make_folders(dir / "a" / "b"));

  write_bytes(dir / "file", "x");
  // A file where a folder above must go: the standard library's error.
  try {
    util::make_folders(dir / "file" / "below");
    ADD_FAILURE() << "a folder below a file was made";
  } catch (const fs::filesystem_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("cannot create directories")) << e.what();
  }
  EXPECT_TRUE(util::try_make_folders(dir / "file" / "below"));
  EXPECT_EQ(read_bytes(dir / "file"), "x");
}

TEST(Folders, RemoveEntryTakesAFileOrAWholeFolderAndNothingElse) {
  TempDir dir;
  write_bytes(dir / "keep" / "k.txt", "k");
  write_bytes(dir / "gen.zip", "z");
  write_bytes(dir / "tree" / "sub" / "f.txt", "f");
  util::remove_entry(dir / "gen.zip");
  util::remove_entry(dir / "tree");
  // A path that names nothing is no error; a throw here would end the test.
  util::remove_entry(dir / "never there");
  EXPECT_FALSE(util::file_state(dir / "gen.zip"));
  EXPECT_FALSE(util::file_state(dir / "tree"));
  EXPECT_EQ(read_bytes(dir / "keep" / "k.txt"), "k");
}

TEST(Folders, RemoveEntryTakesALinkToAFolderButNotWhatItNames) {
  TempDir dir;
  write_bytes(dir / "target" / "t.txt", "t");
  fs::create_directory_symlink(dir / "target", dir / "link");
  util::remove_entry(dir / "link");
  // link_state looks at the link itself, so an empty result shows that the link is gone and not
  // merely dangling.
  EXPECT_FALSE(util::link_state(dir / "link"));
  EXPECT_EQ(read_bytes(dir / "target" / "t.txt"), "t");
}

TEST(Folders, EntryPathsListsTheFolderAndFailsWithTheLibrarysError) {
  TempDir dir;
  write_bytes(dir / "one", "1");
  write_bytes(dir / "sub" / "two", "2");
  std::vector<std::string> names;
  for (const fs::path& p : util::entry_paths(dir.path())) {
    EXPECT_EQ(p.parent_path(), dir.path());
    names.push_back(util::path_text(p.filename()));
  }
  // Directory iteration has no fixed order, hence the sort. "two" must not appear: the listing
  // stays at one level.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"one", "sub"}));
  EXPECT_THROW(util::entry_paths(dir / "missing"), fs::filesystem_error);
}

TEST(Folders, FullPathsStandAgainstTheWorkingFolder) {
  TempDir dir;
  write_bytes(dir / "a" / "f", "x");
  const fs::path here = fs::current_path();
  ASSERT_TRUE(util::absolute_path(""));
  // Compared as a whole path: a trailing separator, as here / "" would give, makes the two
  // unequal.
  EXPECT_EQ(*util::absolute_path(""), here);
  ASSERT_TRUE(util::absolute_path("x"));
  EXPECT_EQ(*util::absolute_path("x"), here / "x");

  const std::optional<fs::path> resolved = util::resolved_path(dir / "a" / "..");
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->filename(), fs::canonical(dir.path()).filename());
  ASSERT_TRUE(util::resolved_path(""));
  EXPECT_EQ(util::resolved_path("")->filename(), fs::canonical(here).filename());
}

}  // namespace
