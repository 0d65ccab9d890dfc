// The exclusive file lock: one holder at a time, handed down through an
// inherited handle, and gone with the process that held it.

#include "util/file_lock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

#include "support/broker.hpp"
#include "support/file_mode.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"
#include "util/process.hpp"

namespace {

using testing::HasSubstr;

using testing_support::TempDir;
using util::FileLock;

TEST(FileLock, OneHolderAtATimeAndFreeOnceClosed) {
  TempDir dir;
  const auto path = dir / "run.lock";
  FileLock first = util::try_lock_file(path);
  ASSERT_TRUE(first.held());
  EXPECT_TRUE(util::is_regular_file(path));
  // Another open handle of this very process does not get it either.
  EXPECT_FALSE(util::try_lock_file(path).held());
  first = FileLock();
  EXPECT_TRUE(util::try_lock_file(path).held());
}

TEST(FileLock, ANewLockFileIsPrivateAndNoLinkOrSpecialFileIsOpened) {
  TempDir dir;
  const mode_t saved = ::umask(0);
  FileLock lock = util::try_lock_file(dir / "run.lock");
  ::umask(saved);
  ASSERT_TRUE(lock.held());
  EXPECT_EQ(testing_support::mode_of(dir / "run.lock"), 0600u);

  // A link is not followed: its target is neither created nor locked.
  std::filesystem::create_symlink(dir / "elsewhere", dir / "link.lock");
  try {
    util::try_lock_file(dir / "link.lock");
    FAIL() << "a lock through a link";
  } catch (const util::IoError& e) {
    EXPECT_EQ(e.error_number(), ELOOP) << e.what();
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));

  // A FIFO is opened without waiting for a writer (this returns at all).
  ASSERT_EQ(::mkfifo((dir / "fifo.lock").c_str(), 0600), 0);
  try {
    util::try_lock_file(dir / "fifo.lock");
  } catch (const util::IoError&) {
    // Refused is as good as locked: what matters is that it came back.
  }
}

TEST(FileLock, AMissingFolderIsAnError) {
  TempDir dir;
  try {
    util::try_lock_file(dir / "no such folder" / "run.lock");
    FAIL() << "no IoError";
  } catch (const util::IoError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
    EXPECT_THAT(std::string(e.what()), HasSubstr("no such folder/run.lock")) << e.what();
  }
}

TEST(FileLock, TheLockEndsWithAKilledHolder) {
  TempDir dir;
  const auto path = dir / "run.lock";
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FileLock lock = util::try_lock_file(path);
    char c = lock.held() ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(c, 'y');
  EXPECT_FALSE(util::try_lock_file(path).held());
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(util::try_lock_file(path).held());
}

TEST(FileLock, AChildThatInheritsTheHandleSharesTheLock) {
  TempDir dir;
  const auto path = dir / "run.lock";
  FileLock lock = util::try_lock_file(path);
  ASSERT_TRUE(lock.held());
  const std::string fd = std::to_string(lock.handle());
  // flock(1) on the inherited handle gets the lock at once; on a handle of
  // its own it finds the file busy. Without the hand-down the handle is
  // closed in the child.
  const std::string script = "flock -n " + fd + " && echo shared; flock -n \"$1\" true || echo busy";
  util::RunOptions options;
  options.inherit.push_back(static_cast<int>(lock.handle()));
  auto handed = util::run_process(testing_support::require_tool("bash"), {"-c", script, "x", path.string()}, options);
  EXPECT_EQ(handed.out, "shared\nbusy\n") << handed.err;
  auto not_handed = util::run_process("bash", {"-c", "flock -n " + fd + " && echo shared; true"});
  EXPECT_EQ(not_handed.out, "");
  EXPECT_THAT(not_handed.err, HasSubstr("Bad file descriptor")) << not_handed.err;
  // The child's end leaves the lock with this process.
  EXPECT_FALSE(util::try_lock_file(path).held());
}

TEST(FileLock, AdoptTakesOnlyAHandleThatHoldsThisFilesLock) {
  TempDir dir;
  const auto path = dir / "run.lock";
  FileLock held = util::try_lock_file(path);
  ASSERT_TRUE(held.held());
  FileLock other = util::try_lock_file(dir / "other.lock");
  const int other_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);  // same file, its own open file
  FileLock shared = util::try_lock_file(dir / "shared.lock");
  ASSERT_EQ(::chmod((dir / "shared.lock").c_str(), 0644), 0);
  struct Case {
    const char* what;
    int handle;
    bool held;
    const char* file = nullptr;  ///< the file it is a handle of, when not `path`
  } cases[] = {
      {"a copy of the holding handle", ::dup(static_cast<int>(held.handle())), true},
      {"a handle of the same file that does not hold its lock", other_fd, false},
      {"a handle of another file", ::dup(static_cast<int>(other.handle())), false},
      {"a copy of a holding handle of a file that others may open", ::dup(static_cast<int>(shared.handle())), false,
       "shared.lock"},
      {"a closed handle", 1000, false},
      {"no handle", -1, false},
  };
  for (const Case& c : cases) {
    FileLock adopted = util::adopt_lock(c.handle, c.file ? dir / c.file : path);
    EXPECT_EQ(adopted.held(), c.held) << c.what;
    if (!adopted.held() && c.handle >= 0 && c.handle != 1000) ::close(c.handle);
  }
  // None of the refusals released the holder's lock.
  EXPECT_FALSE(util::try_lock_file(path).held());
}

}  // namespace
