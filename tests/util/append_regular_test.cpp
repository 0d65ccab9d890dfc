// append_regular: what it appends and creates, what it refuses without
// touching it, and that a failed write leaves the file as it was.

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

}  // namespace
