// The run lock of an install folder: the picker's busy answer, the wait of
// the ager and the forwarder with its bound, and the lock handed down.

#include "trend_common/run_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "support/file_mode.hpp"
#include "support/temp_dir.hpp"
#include "trend_common/program.hpp"
#include "util/file_lock.hpp"
#include "util/private_file.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;

void make_file(const std::filesystem::path& path, mode_t mode) {
  testing_support::write_bytes(path, "");
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

TEST(RunLock, ThePickerFindsABusyFolderAtOnce) {
  TempDir dir;
  std::ostringstream none;
  trend::RunLock first = trend::lock_or_busy(dir.path(), none);
  ASSERT_TRUE(first.lock.held());
  EXPECT_EQ(first.env_entry(), "TRM_RUN_LOCK_FD=" + std::to_string(first.lock.handle()));
  EXPECT_EQ(none.str(), "");
  auto t0 = std::chrono::steady_clock::now();
  std::ostringstream err;
  try {
    trend::lock_or_busy(dir.path(), err);
    FAIL() << "no Exit";
  } catch (const trend::Exit& e) {
    EXPECT_EQ(e.status, 75);
  }
  EXPECT_EQ(err.str(), "BUSY: the install folder \"" + dir.path().string() +
                           "\" is in use by another run; this run does nothing and leaves the work to the next one\n");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

TEST(RunLock, TheWaitSaysSoOnceAndEndsWhenTheOtherRunEnds) {
  TempDir dir;
  std::ostringstream none;
  auto other = std::make_unique<trend::RunLock>(trend::lock_or_busy(dir.path(), none));
  std::thread release([&] {
    std::this_thread::sleep_for(400ms);
    other.reset();
  });
  std::ostringstream err;
  trend::RunLock mine = trend::lock_waiting(dir.path(), err, std::nullopt, 10s, 20ms);
  release.join();
  EXPECT_TRUE(mine.lock.held());
  EXPECT_EQ(err.str(), "WAIT: the install folder \"" + dir.path().string() +
                           "\" is in use by another run; waiting for it, at most 10 seconds\n");
}

TEST(RunLock, TheWaitGivesUpAfterItsBound) {
  TempDir dir;
  std::ostringstream none;
  trend::RunLock other = trend::lock_or_busy(dir.path(), none);
  std::ostringstream err;
  auto t0 = std::chrono::steady_clock::now();
  try {
    trend::lock_waiting(dir.path(), err, std::nullopt, 2s, 50ms);
    FAIL() << "no Exit";
  } catch (const trend::Exit& e) {
    EXPECT_EQ(e.status, 75);
  }
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 10s);
  const std::string shown = dir.path().string();
  EXPECT_EQ(err.str(), "WAIT: the install folder \"" + shown +
                           "\" is in use by another run; waiting for it, at most 2 seconds\n"
                           "ERROR: the install folder \"" +
                           shown + "\" stayed in use by another run for 2 seconds; giving up\n");
}

TEST(RunLock, AnInheritedEntryCountsOnlyWhenItHoldsTheLock) {
  TempDir dir;
  std::ostringstream none;
  trend::RunLock picker = trend::lock_or_busy(dir.path(), none);
  // A copy of the picker's handle, as a child process inherits it.
  const std::string handed = std::to_string(::dup(static_cast<int>(picker.lock.handle())));
  std::ostringstream err;
  trend::RunLock forwarder = trend::lock_waiting(dir.path(), err, handed, 1s, 20ms);
  EXPECT_TRUE(forwarder.lock.held());
  EXPECT_EQ(err.str(), "");
  // Entries that name no holding handle: the run waits as one started by
  // hand would, and gives up while the picker runs.
  for (const std::string bad : {"", "abc", "-1", "7x", "99999", "1"}) {
    std::ostringstream waited;
    EXPECT_THROW(trend::lock_waiting(dir.path(), waited, bad, 100ms, 20ms), trend::Exit) << bad;
    EXPECT_EQ(waited.str().find("WAIT: "), 0u) << bad;
  }
}

// A lock file that another user could open is replaced by a private one,
// said once; the old file (or a link's target) is left as it was, and a
// handle that another process holds on it keeps nothing locked.
TEST(RunLock, ALockFileThatOthersCouldOpenIsReplacedByAPrivateOne) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> plant;
    const char* flaw;
  };
  const std::vector<Case> cases = {
      {"an older version's file", [](const std::filesystem::path& p) { make_file(p, 0644); }, "mode 0644"},
      {"a file others may only read", [](const std::filesystem::path& p) { make_file(p, 0444); }, "mode 0444"},
      {"a file others may write", [](const std::filesystem::path& p) { make_file(p, 0666); }, "mode 0666"},
      {"another user's file", [](const std::filesystem::path& p) {
         make_file(p, 0600);
         ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
       },
       "owner uid 65534"},
      {"a link to a file elsewhere",
       [](const std::filesystem::path& p) {
         make_file(p.parent_path() / "elsewhere", 0644);
         std::filesystem::create_symlink(p.parent_path() / "elsewhere", p);
       },
       "a symbolic link"},
      {"a FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto path = dir / "trm_run.lock";
    c.plant(path);
    // Another process's handle, opened before the replacement, holding the
    // old file's lock as `flock -s` would.
    const int old_fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (old_fd >= 0) ::flock(old_fd, LOCK_SH | LOCK_NB);

    std::ostringstream err;
    trend::RunLock lock = trend::lock_or_busy(dir.path(), err);
    EXPECT_TRUE(lock.lock.held());
    EXPECT_EQ(err.str(), "WARNING: the lock file \"" + path.string() + "\" was open to other users (" + c.flaw +
                             "); it was replaced by a new one that only this user may open (mode 0600)\n");
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    if (std::filesystem::exists(dir / "elsewhere")) {
      EXPECT_EQ(testing_support::mode_of(dir / "elsewhere"), 0644u);
    }

    // The new file is the lock: the next run finds it busy, without a word
    // about the file, and takes it once the first run is over.
    std::ostringstream busy;
    EXPECT_THROW(trend::lock_or_busy(dir.path(), busy), trend::Exit);
    EXPECT_EQ(busy.str().find("BUSY: "), 0u) << busy.str();
    lock = trend::RunLock();
    std::ostringstream quiet;
    EXPECT_TRUE(trend::lock_or_busy(dir.path(), quiet).lock.held());
    EXPECT_EQ(quiet.str(), "");
    if (old_fd >= 0) ::close(old_fd);
  }
}

// Two runs of this user that both find an older version's lock file: the
// one that replaces it holds the old file's lock meanwhile, and the other
// then finds the new private file busy instead of replacing that too.
TEST(RunLock, ARunThatFindsAnotherReplacingTheLockFileFindsTheFolderBusy) {
  TempDir dir;
  const auto path = dir / "trm_run.lock";
  make_file(path, 0644);
  // The other run, in the middle of the replacement: the old file's lock
  // taken, its new file put in place a moment later.
  const int old_fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(old_fd, 0);
  ASSERT_EQ(::flock(old_fd, LOCK_EX | LOCK_NB), 0);
  util::FileLock replaced;
  std::thread other([&] {
    std::this_thread::sleep_for(20ms);
    replaced = util::replace_with_locked_private_file(path);
    ::close(old_fd);
  });
  std::ostringstream err;
  bool busy = false;
  try {
    trend::RunLock lock = trend::lock_or_busy(dir.path(), err);
  } catch (const trend::Exit& e) {
    busy = e.status == trend::BUSY_STATUS;
  }
  other.join();
  EXPECT_TRUE(busy) << err.str();
  EXPECT_EQ(err.str().find("BUSY: "), 0u) << err.str();
  // The other run's file is still the lock file, and the lock is its.
  struct stat named, held;
  ASSERT_TRUE(replaced.held());
  ASSERT_EQ(::lstat(path.c_str(), &named), 0);
  ASSERT_EQ(::fstat(static_cast<int>(replaced.handle()), &held), 0);
  EXPECT_EQ(named.st_ino, held.st_ino);
  EXPECT_EQ(named.st_mode & 07777, 0600u);
}

TEST(RunLock, ANewLockFileIsPrivateWhateverTheUmask) {
  TempDir dir;
  const mode_t saved = ::umask(0);
  std::ostringstream err;
  trend::RunLock lock = trend::lock_or_busy(dir.path(), err);
  ::umask(saved);
  EXPECT_TRUE(lock.lock.held());
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(testing_support::mode_of(dir / "trm_run.lock"), 0600u);
}

}  // namespace
