#include "util/fs.hpp"

#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/file.hpp"
#include "util/process.hpp"
#include "util/text.hpp"
#include "util/atomic_file.hpp"
#include "util/time_util.hpp"

namespace {

using testing::HasSubstr;

using testing_support::TempDir;

// Wherever a name fits, its temporary name fits too: a long one keeps its
// end (the ager knows its own by ".csv" before ".tmp"), cut at a character.
TEST(AtomicWrite, TemporaryNamesFitWhereverTheirFileFits) {
  std::string kana;
  for (int i = 0; i < 83; ++i) kana += "\xE3\x83\x86";  // U+30C6, 3 bytes: 249 bytes
  struct Case {
    std::string base;
    bool kept_whole;
  } cases[] = {{"mark", true}, {std::string(244, 'x'), true}, {std::string(245, 'x'), false},
               {kana + "x.csv", false}, {"x" + kana + ".csv", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base.size());
    const std::string tmp = util::atomic_temp_name(c.base, 999999);
    EXPECT_LE(tmp.size(), 255u);
    EXPECT_TRUE(util::is_atomic_temp_name(tmp)) << tmp;
    EXPECT_TRUE(util::is_valid_utf8(tmp)) << tmp;
    EXPECT_EQ(tmp == "." + c.base + ".tmp999999", c.kept_whole) << tmp;
    EXPECT_TRUE(tmp.ends_with(c.base.substr(c.base.size() - 4) + ".tmp999999")) << tmp;
  }
  TempDir dir;
  const std::string longest = "x" + kana + "x.csv";  // 255 bytes
  ASSERT_EQ(longest.size(), 255u);
  util::atomic_write(dir / longest, "rows\n");
  util::atomic_write(dir / longest, "more rows\n");
  EXPECT_EQ(testing_support::read_bytes(dir / longest), "more rows\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file left";
}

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

// A file from outside is read only when it is a regular file of its folder:
// a link is not followed, a FIFO not waited on (the open comes back at once
// although no one writes to it), and link_state tells each kind. An open
// folder's open_regular refuses and reads exactly as open_file does, and the
// state it gives is the file's.
TEST(OutsideFiles, OnlyRegularFilesAreOpenedAndLinksAreToldApart) {
  TempDir dir;
  testing_support::write_bytes(dir / "secret", "SECRET");
  ASSERT_EQ(::chmod((dir / "secret").c_str(), 0600), 0);
  testing_support::write_bytes(dir / "plain.csv", "plain");
  std::filesystem::create_symlink(dir / "secret", dir / "link.csv");
  std::filesystem::create_symlink(dir / "none", dir / "dangling.csv");
  ASSERT_EQ(::mkfifo((dir / "fifo.csv").c_str(), 0666), 0);
  std::filesystem::create_directory(dir / "folder.csv");
  struct Case {
    const char* name;
    util::FileKind kind;
    int error;  ///< 0: opened and read
    const char* reason;
  } cases[] = {
      {"plain.csv", util::FileKind::regular, 0, ""},
      {"link.csv", util::FileKind::link, ELOOP, "a symbolic link, not a regular file"},
      {"dangling.csv", util::FileKind::link, ELOOP, "a symbolic link, not a regular file"},
      {"fifo.csv", util::FileKind::other, EINVAL, "not a regular file"},
      {"folder.csv", util::FileKind::folder, EINVAL, "not a regular file"},
      {"missing.csv", util::FileKind::other, ENOENT, "No such file or directory"},
  };
  const util::OpenFolder folder(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<util::FileState> st = util::link_state(dir / c.name);
    ASSERT_EQ(st.has_value(), c.error != ENOENT);
    if (st) {
      EXPECT_EQ(st->kind, c.kind);
    }
    for (bool in_folder : {false, true}) {
      SCOPED_TRACE(in_folder ? "open_regular of the open folder" : "open_file");
      util::FileState opened;
      opened.kind = util::FileKind::other;
      try {
        util::File file = in_folder ? folder.open_regular(c.name, dir / c.name, &opened)
                                    : util::open_file(dir / c.name, util::OpenMode::read_regular);
        char buf[16];
        EXPECT_EQ(std::string(buf, util::read_up_to(file, buf, sizeof buf)), "plain");
        EXPECT_EQ(c.error, 0);
        if (in_folder) {
          EXPECT_EQ(opened.kind, util::FileKind::regular);
          EXPECT_EQ(opened.size, 5u);
          EXPECT_EQ(opened.id, st->id);
          EXPECT_EQ(opened.mtime_ns, st->mtime_ns);
          EXPECT_EQ(opened.ctime_ns, st->ctime_ns);
        }
      } catch (const util::IoError& e) {
        EXPECT_EQ(e.error_number(), c.error);
        EXPECT_EQ(std::string(e.what()), "cannot open \"" + (dir / c.name).string() + "\": " + c.reason);
        EXPECT_EQ(opened.kind, util::FileKind::other);  // no state for a file refused
      }
    }
  }
  EXPECT_FALSE(util::link_state(dir / "missing").has_value());
}

// open_regular opens the entry relative to the folder it holds open: a
// folder moved after it was opened still gives its entries, under the path
// the caller names them by, while a whole-path open finds nothing there.
TEST(OutsideFiles, AnOpenFolderOpensItsEntriesWhereverTheFolderMoved) {
  TempDir dir;
  testing_support::write_bytes(dir / "tag/20240101000000.trm", "header");
  const util::OpenFolder folder(dir / "tag");
  std::filesystem::rename(dir / "tag", dir / "moved");
  const std::filesystem::path named = dir / "tag/20240101000000.trm";
  try {
    util::open_file(named, util::OpenMode::read_regular);
    ADD_FAILURE() << "the folder's old path still names the file";
  } catch (const util::IoError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
  }
  util::FileState state;
  util::File file = folder.open_regular("20240101000000.trm", named, &state);
  char buf[16];
  EXPECT_EQ(std::string(buf, util::read_up_to(file, buf, sizeof buf)), "header");
  EXPECT_EQ(file.path(), named);
  EXPECT_EQ(state.size, 6u);
  EXPECT_EQ(state.id, util::file_state(dir / "moved/20240101000000.trm")->id);
}

// The modes that write a file in place (the forwarder's queue files, an
// installer's texts, an appender's lines) refuse a link, a dangling link
// and a FIFO planted under the name before anything is written or cut, and
// a FIFO without a reader does not stall them.
TEST(OutsideFiles, TheWritingModesNeverWriteThroughALinkNorWaitOnAFifo) {
  TempDir dir;
  testing_support::write_bytes(dir / "secret", "SECRET");
  std::filesystem::create_symlink(dir / "secret", dir / "link.json");
  std::filesystem::create_symlink(dir / "none", dir / "dangling.json");
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0666), 0);
  const struct {
    util::OpenMode mode;
    const char* action;
  } modes[] = {{util::OpenMode::append, "cannot open"},
               {util::OpenMode::write_existing, "cannot open"},
               {util::OpenMode::create_truncate, "cannot create"}};
  const struct {
    const char* name;
    int error;
    const char* reason;
  } refused[] = {{"link.json", ELOOP, "a symbolic link, not a regular file"},
                 {"dangling.json", ELOOP, "a symbolic link, not a regular file"},
                 {"fifo.json", EINVAL, "not a regular file"}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.action);
    for (const auto& c : refused) {
      SCOPED_TRACE(c.name);
      try {
        util::File file = util::open_file(dir / c.name, m.mode);
        util::write_all(file, "x");
        ADD_FAILURE() << "opened for writing";
      } catch (const util::IoError& e) {
        EXPECT_EQ(e.error_number(), c.error);
        EXPECT_EQ(std::string(e.what()), std::string(m.action) + " \"" + (dir / c.name).string() + "\": " + c.reason);
      }
    }
    testing_support::write_bytes(dir / "own.json", "old\n");
    util::File own = util::open_file(dir / "own.json", m.mode);
    util::write_all(own, "new\n");
    own.close();
    EXPECT_NE(testing_support::read_bytes(dir / "own.json").find("new\n"), std::string::npos);
  }
  EXPECT_EQ(testing_support::read_bytes(dir / "secret"), "SECRET");
  EXPECT_FALSE(std::filesystem::exists(dir / "none"));
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo.json"));
}

}  // namespace
