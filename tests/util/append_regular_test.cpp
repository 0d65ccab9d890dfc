// append_regular and the Appender: what they append and create, what they
// refuse without touching it, and that a failed write leaves the file as it
// was.

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

#include "support/file_size_limit.hpp"
#include "support/temp_dir.hpp"
#include "util/file.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

TEST(AppendRegular, AppendsOrCreatesAndRefusesWhatIsNotARegularFileUnopened) {
  TempDir dir;
  const fs::path file = dir / "t.csv";
  EXPECT_EQ(util::append_regular(file, "a\n", false), 0);
  EXPECT_EQ(util::append_regular(file, "b\n", false), 0);
  EXPECT_EQ(read_bytes(file), "a\nb\n");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(util::new_file_mode(0666)));
  EXPECT_EQ(util::append_regular(dir / "new.csv", "h\n", true), 0);
  EXPECT_EQ(read_bytes(dir / "new.csv"), "h\n");

  write_bytes(dir / "target.csv", "kept\n");
  fs::create_symlink("target.csv", dir / "link.csv");
  fs::create_symlink("missing.csv", dir / "dangling.csv");
  ASSERT_EQ(::mkfifo((dir / "fifo.csv").c_str(), 0644), 0);
  fs::create_directory(dir / "folder.csv");
  const struct {
    const char* name;
    bool create_new;
    int error;
  } cases[] = {
      {"t.csv", true, EEXIST},          {"link.csv", false, ELOOP},      {"link.csv", true, EEXIST},
      {"dangling.csv", false, ELOOP},   {"dangling.csv", true, EEXIST},  {"fifo.csv", false, EINVAL},
      {"fifo.csv", true, EEXIST},       {"folder.csv", false, EINVAL},   {"folder.csv", true, EEXIST},
      {"no/such/t.csv", false, ENOENT}, {"no/such/t.csv", true, ENOENT},
  };
  for (const auto& c : cases) {
    // A FIFO without a reader would stall a blocking open; this returns.
    EXPECT_EQ(util::append_regular(dir / c.name, "x\n", c.create_new), c.error)
        << c.name << (c.create_new ? " (new)" : "");
  }
  EXPECT_EQ(read_bytes(file), "a\nb\n");
  EXPECT_EQ(read_bytes(dir / "target.csv"), "kept\n");
  EXPECT_FALSE(fs::exists(dir / "missing.csv"));
  EXPECT_TRUE(fs::is_fifo(dir / "fifo.csv"));
  EXPECT_FALSE(fs::exists(dir / "no"));
}

// A write that fits only in part (here: the process's file size limit, as
// on a full disk) is cut off again; a file that the call created goes.
TEST(AppendRegular, AFailedWriteLeavesTheFileAsItWas) {
  TempDir dir;
  write_bytes(dir / "t.csv", std::string(100, 'o') + "\n");
  int appended = 0, created = 0, fits = 0;
  {
    const testing_support::FileSizeLimit limit(150);
    appended = util::append_regular(dir / "t.csv", std::string(80, 'r') + "\n", false);
    created = util::append_regular(dir / "new.csv", std::string(200, 'h') + "\n", true);
    fits = util::append_regular(dir / "t.csv", std::string(20, 'r') + "\n", false);
  }
  EXPECT_EQ(appended, EFBIG);
  EXPECT_EQ(created, EFBIG);
  EXPECT_EQ(fits, 0);
  EXPECT_EQ(read_bytes(dir / "t.csv"), std::string(100, 'o') + "\n" + std::string(20, 'r') + "\n");
  EXPECT_FALSE(fs::exists(dir / "new.csv"));
}

// The appender keeps a file open only while its name still names that
// file: a file renamed over it, removed, or swapped for a link or a FIFO
// is never written through the old handle, and a failed write is undone.
TEST(Appender, KeepsAFileOpenOnlyWhileItsNameNamesIt) {
  TempDir dir;
  const fs::path file = dir / "t.csv";
  util::Appender appender;
  EXPECT_EQ(appender.append(file, "a\n"), 0);
  EXPECT_EQ(appender.append(file, "b\n"), 0);
  EXPECT_EQ(read_bytes(file), "a\nb\n");

  // Another file renamed over the name: the next row goes into it.
  fs::rename(file, dir / "old.csv");
  write_bytes(dir / "other.csv", "o\n");
  fs::rename(dir / "other.csv", file);
  EXPECT_EQ(appender.append(file, "c\n"), 0);
  EXPECT_EQ(read_bytes(file), "o\nc\n");
  EXPECT_EQ(read_bytes(dir / "old.csv"), "a\nb\n");

  // Removed: made anew, nothing written into the removed one.
  const fs::path queue = dir / "q.json";
  EXPECT_EQ(appender.append(queue, "1\n"), 0);
  fs::remove(queue);
  EXPECT_EQ(appender.append(queue, "2\n"), 0);
  EXPECT_EQ(read_bytes(queue), "2\n");

  // A link or a FIFO in its place is refused and left as it is.
  write_bytes(dir / "target.csv", "kept\n");
  fs::remove(file);
  fs::create_symlink("target.csv", file);
  EXPECT_EQ(appender.append(file, "d\n"), ELOOP);
  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
  EXPECT_EQ(appender.append(file, "e\n"), EINVAL);
  EXPECT_EQ(read_bytes(dir / "target.csv"), "kept\n");
  fs::remove(file);

  // A write that does not fit whole leaves the file held open as it was.
  write_bytes(file, std::string(100, 'o') + "\n");
  EXPECT_EQ(appender.append(file, "f\n"), 0);
  int failed = 0;
  {
    const testing_support::FileSizeLimit limit(150);
    failed = appender.append(file, std::string(80, 'r') + "\n");
  }
  EXPECT_EQ(failed, EFBIG);
  EXPECT_EQ(appender.append(file, "g\n"), 0);
  EXPECT_EQ(read_bytes(file), std::string(100, 'o') + "\nf\ng\n");

  appender.close();
  EXPECT_EQ(appender.append(file, "h\n"), 0);
  EXPECT_EQ(read_bytes(file), std::string(100, 'o') + "\nf\ng\nh\n");
}

}  // namespace
