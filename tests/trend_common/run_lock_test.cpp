// The run lock of an install folder: the picker's busy answer, the wait of
// the ager and the forwarder with its bound, and the lock handed down.

#include "trend_common/run_lock.hpp"

#include <unistd.h>

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <thread>

#include "support/temp_dir.hpp"
#include "trend_common/program.hpp"
#include "util/file_lock.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;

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

}  // namespace
