/*
 * Runs the file functions of util against real files, with a new temporary folder for each test.
 * Content is mostly set up and checked with the support helpers write_bytes and read_bytes, so a
 * fault in the functions under test is not hidden by using them on both sides. Expected failures
 * arrive as IoError, and most are reduced to their errno by io_errno for comparison. File states
 * looked up by path serve as the yardstick for those that an OpenFolder gives by name.
 */
#include "util/file.hpp"

#include <algorithm>
#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;
using util::FileKind;
using util::OpenMode;

// The errno of the IoError that `f` throws, or 0 when it throws none.
template <typename F>
int io_errno(F&& f) {
  // Only IoError is turned into a number; another exception passes through and fails the test.
  try {
    f();
  } catch (const util::IoError& e) {
    return e.error_number();
  }
  return 0;
}

TEST(File, OpenModesCreateKeepOrEmptyTheFile) {
  TempDir dir;
  const auto path = dir / "f.bin";
  struct Case {
    // One row is one open of the same path, with "abcdef" in it beforehand when exists_before is
    // set. For a failed open, `after` counts only if the file was there before.
    OpenMode mode;
    bool exists_before;
    int error;          // errno of the open, 0 when it opens
    std::string after;  // content after writing "XY" (when it opened)
  };
  // The content shows where writing starts and what is kept: write_existing begins at offset 0
  // without emptying, so "XY" over "abcdef" gives "XYcdef", while append gives "abcdefXY".
  const std::vector<Case> cases = {
      {OpenMode::read, false, ENOENT, ""},
      {OpenMode::write_existing, false, ENOENT, ""},
      {OpenMode::write_existing, true, 0, "XYcdef"},
      {OpenMode::append, false, 0, "XY"},
      {OpenMode::append, true, 0, "abcdefXY"},
      {OpenMode::create_truncate, false, 0, "XY"},
      {OpenMode::create_truncate, true, 0, "XY"},
      {OpenMode::create_new, false, 0, "XY"},
      {OpenMode::create_new, true, EEXIST, "abcdef"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Clears what the row before left behind; on the first row there is nothing to remove, which
    // is no error.
    std::filesystem::remove(path);
    if (c.exists_before) write_bytes(path, "abcdef");
    // Declared outside the lambda so that the handle outlives the call that opens it.
    util::File file;
    int err = io_errno([&] { file = util::open_file(path, c.mode); });
    EXPECT_EQ(err, c.error) << "case " << i;
    if (err != 0) {
      // A refused open must neither create the file nor remove or change one that was there.
      EXPECT_EQ(std::filesystem::exists(path), c.exists_before) << "case " << i;
      if (c.exists_before) {
        EXPECT_EQ(read_bytes(path), c.after) << "case " << i;
      }
      continue;
    }
    ASSERT_TRUE(file.is_open());
    // A handle opened for reading cannot be written, so a read row that opens would expect its old
    // content in `after`.
    if (c.mode != OpenMode::read) util::write_all(file, "XY");
    file.close();
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(read_bytes(path), c.after) << "case " << i;
  }
}

TEST(File, MessagesNameThePathAndTheAction) {
  TempDir dir;
  const auto missing = dir / "missing.txt";
  try {
    util::open_file(missing, OpenMode::read);
    FAIL() << "no error for a missing file";
  } catch (const util::IoError& e) {
    // The whole message is compared, including the system's own text for ENOENT.
    EXPECT_EQ(std::string(e.what()), "cannot open \"" + util::path_text(missing) + "\": No such file or directory");
  }
  try {
    util::open_file(dir / "no_folder" / "x", OpenMode::create_truncate);
    FAIL() << "no error for a missing folder";
  } catch (const util::IoError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix. The rest of the message is left open.
    EXPECT_EQ(std::string(e.what()).rfind("cannot create \"", 0), 0u) << e.what();
  }
}

TEST(File, ReadsSeeksSizesAndTruncatesBinaryBytes) {
  TempDir dir;
  const auto path = dir / "bytes";
  // CR LF, a lone LF, NUL and a Ctrl-Z must come back as they are.
  const std::string bytes(
      "head\r\nline\n\0\x1a"
      "tail",
      17);
  // The length 17 is 4 + 2 + 5 + 2 + 4: "head", CR LF, "line" with its LF, NUL with Ctrl-Z,
  // "tail". It has to be given because the NUL at offset 11 would otherwise end the string.
  write_bytes(path, bytes);

  util::File file = util::open_file(path, OpenMode::read);
  EXPECT_EQ(util::size_of(file), bytes.size());
  char buf[64];
  EXPECT_EQ(util::read_up_to(file, buf, 6), 6u);
  EXPECT_EQ(std::string(buf, 6), "head\r\n");
  // Reading goes on where the first call stopped. The buffer has room for 64 bytes but only 11 are
  // left, and a short count is no error.
  std::size_t rest = util::read_up_to(file, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, rest), bytes.substr(6));
  EXPECT_EQ(util::read_up_to(file, buf, sizeof buf), 0u) << "at the end";
  // The offset counts from the start of the file: 11 is the NUL, so 6 bytes remain to be read.
  util::seek_to(file, 11);
  rest = util::read_up_to(file, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, rest), bytes.substr(11));
  file.close();

  util::File out = util::open_file(path, OpenMode::write_existing);
  // write_existing did not empty the file, so cutting it to 4 bytes leaves "head".
  util::truncate_to(out, 4);
  util::flush_to_disk(out);
  EXPECT_EQ(util::size_of(out), 4u);
  out.close();
  EXPECT_EQ(read_bytes(path), "head");
}

TEST(File, MovedHandleStaysOpenAndTheOldOneIsEmpty) {
  TempDir dir;
  util::File a = util::open_file(dir / "m", OpenMode::create_truncate);
  util::File b = std::move(a);
  // Looking at the handle after the move is intended: it must be empty, and a write through it
  // must fail with EBADF instead of reaching the file that b now holds.
  EXPECT_FALSE(a.is_open());
  ASSERT_TRUE(b.is_open());
  util::write_all(b, "moved");
  EXPECT_EQ(io_errno([&] { util::write_all(a, "x"); }), EBADF);
  // Assigning an empty File makes b give up its handle before the content is read.
  b = util::File();
  EXPECT_EQ(read_bytes(dir / "m"), "moved");
}

TEST(File, RenameOverReplacesTheTargetAndRemoveReportsMissing) {
  TempDir dir;
  write_bytes(dir / "new", "new content");
  write_bytes(dir / "old", "old content");
  util::rename_over(dir / "new", dir / "old");
  EXPECT_FALSE(std::filesystem::exists(dir / "new"));
  EXPECT_EQ(read_bytes(dir / "old"), "new content");
  util::sync_folder(dir.path());

  // With the source missing, the rename must fail before it touches the target.
  EXPECT_EQ(io_errno([&] { util::rename_over(dir / "gone", dir / "old"); }), ENOENT);
  EXPECT_EQ(read_bytes(dir / "old"), "new content");

  // The second call finds nothing and says so by returning false, not by throwing.
  EXPECT_TRUE(util::remove_file(dir / "old"));
  EXPECT_FALSE(util::remove_file(dir / "old"));
}

TEST(File, StateTellsTheSameFileFromAChangedOrReplacedOne) {
  TempDir dir;
  write_bytes(dir / "a.trm", "12345");
  write_bytes(dir / "b.trm", "12345");
  const util::FileState a = util::file_state(dir / "a.trm").value();
  const util::FileState b = util::file_state(dir / "b.trm").value();
  // Both files hold the same five bytes on the same device, so the id has to tell them apart.
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.device, b.device);
  EXPECT_EQ(a.mtime_ns / 1000000000, a.mtime_seconds);

  // Renamed: the same file. Rewritten in place with its old modification
  // time: the same file, changed.
  std::filesystem::rename(dir / "a.trm", dir / "c.trm");
  EXPECT_EQ(util::file_state(dir / "c.trm")->id, a.id);
  // File times may advance in steps of several milliseconds. Without the pause the rewrite could
  // get the same change time as the state taken before it.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const auto mtime = std::filesystem::last_write_time(dir / "c.trm");
  write_bytes(dir / "c.trm", "54321");
  // Setting the time back must come after the write, which moves it. The new content is also five
  // bytes long, so neither size nor modification time gives the change away.
  std::filesystem::last_write_time(dir / "c.trm", mtime);
  const util::FileState c = util::file_state(dir / "c.trm").value();
  EXPECT_EQ(c.size, a.size);
  EXPECT_EQ(c.mtime_ns, util::file_state(dir / "c.trm")->mtime_ns);
  EXPECT_NE(c.ctime_ns, a.ctime_ns) << "the change time moves and cannot be set back";

  // The same states through the open folder, by name.
  util::OpenFolder folder(dir.path());
  // Made after the folder was opened and still expected below, so state_of cannot answer from a
  // list taken at opening.
  std::filesystem::create_directory(dir / "sub");
  for (const char* name : {"b.trm", "c.trm", "sub"}) {
    std::optional<util::FileState> by_name = folder.state_of(name), by_path = util::file_state(dir / name);
    ASSERT_TRUE(by_name && by_path) << name;
    EXPECT_EQ(by_name->kind, by_path->kind) << name;
    EXPECT_EQ(by_name->id, by_path->id) << name;
    EXPECT_EQ(by_name->size, by_path->size) << name;
    EXPECT_EQ(by_name->ctime_ns, by_path->ctime_ns) << name;
  }
  EXPECT_FALSE(folder.state_of("nothing"));
  // Opening a folder that does not exist does not throw here. The failure shows at use: state_of
  // gives no state and open_regular throws ENOENT.
  EXPECT_FALSE(util::OpenFolder(dir / "nothing").state_of("b.trm"));

  // Opened through the folder: the file's bytes and the state of the file
  // opened; a missing entry fails as open_file fails, under the path the
  // caller gives.
  for (const char* name : {"b.trm", "c.trm"}) {
    util::FileState opened;
    util::File file = folder.open_regular(name, dir / name, &opened);
    char buf[8];
    // The read fills buf while the arguments are evaluated, before the string is built from it.
    // Eight bytes are enough for the five in each file.
    EXPECT_EQ(std::string(buf, util::read_up_to(file, buf, sizeof buf)), read_bytes(dir / name)) << name;
    const util::FileState by_path = util::file_state(dir / name).value();
    EXPECT_EQ(opened.kind, FileKind::regular) << name;
    EXPECT_EQ(opened.id, by_path.id) << name;
    EXPECT_EQ(opened.size, by_path.size) << name;
    EXPECT_EQ(opened.mtime_ns, by_path.mtime_ns) << name;
    EXPECT_EQ(opened.ctime_ns, by_path.ctime_ns) << name;
  }
  EXPECT_EQ(io_errno([&] { folder.open_regular("nothing", dir / "nothing"); }), ENOENT);
  EXPECT_EQ(io_errno([&] { util::OpenFolder(dir / "nothing").open_regular("b.trm", dir / "nothing/b.trm"); }), ENOENT);
}

TEST(File, StateAndListingTellKindsSizesAndTimes) {
  TempDir dir;
  write_bytes(dir / "a.csv", "12345");
  std::filesystem::create_directory(dir / "sub");
  // The time is set on the file clock but checked on the system clock, which may count from
  // another epoch. The 5 seconds allowed below cover rounding to whole seconds and the time
  // between the two clock readings.
  const auto time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(50);
  std::filesystem::last_write_time(dir / "a.csv", time);

  std::optional<util::FileState> file = util::file_state(dir / "a.csv");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->kind, FileKind::regular);
  EXPECT_EQ(file->size, 5u);
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  EXPECT_NEAR(static_cast<double>(file->mtime_seconds), static_cast<double>(now - 50 * 3600), 5.0);
  ASSERT_TRUE(util::file_state(dir / "sub"));
  EXPECT_EQ(util::file_state(dir / "sub")->kind, FileKind::folder);
  EXPECT_FALSE(util::file_state(dir / "nothing"));
  EXPECT_TRUE(util::is_regular_file(dir / "a.csv"));
  EXPECT_TRUE(util::is_dir(dir / "sub"));
  EXPECT_FALSE(util::is_dir(dir / "a.csv"));

  std::vector<util::FolderEntry> entries = util::list_folder(dir.path());
  // A folder listing comes in no fixed order, so it is sorted before entries are checked by index.
  std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.name < y.name; });
  ASSERT_EQ(entries.size(), 2u) << "no \".\" or \"..\"";
  EXPECT_EQ(entries[0].name, "a.csv");
  // An entry may come without a kind. The fallback lets that pass, while a wrong kind still fails.
  EXPECT_EQ(entries[0].kind.value_or(FileKind::regular), FileKind::regular);
  EXPECT_EQ(entries[1].name, "sub");
  EXPECT_EQ(entries[1].kind.value_or(FileKind::folder), FileKind::folder);

  EXPECT_EQ(io_errno([&] { util::list_folder(dir / "nothing"); }), ENOENT);
}

TEST(File, NonAsciiNamesRoundTripAsUtf8) {
  TempDir dir;
  const std::string name = "\xE6\xB8\xAC\xE5\xAE\x9A_\xC3\xA9.trm";  // CJK, e-acute
  const std::filesystem::path path = dir.path() / util::path_of(name);
  util::File file = util::open_file(path, OpenMode::create_new);
  util::write_all(file, "x");
  file.close();
  EXPECT_EQ(util::path_text(path.filename()), name);
  std::vector<util::FolderEntry> entries = util::list_folder(dir.path());
  ASSERT_EQ(entries.size(), 1u);
  // Names are compared byte for byte, so a listing that returned the e-acute as "e" plus a
  // combining accent would fail.
  EXPECT_EQ(entries[0].name, name);
  EXPECT_TRUE(util::is_regular_file(path));
}

}  // namespace
