#include "trend_common/run_lock.hpp"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <ostream>
#include <thread>

#include "trend_common/program.hpp"
#include "util/file.hpp"
#include "util/folder.hpp"
#include "util/fs.hpp"
#include "util/private_file.hpp"

namespace trend {

namespace {

namespace fs = std::filesystem;

// How long a run waits for another run of this user that holds the lock of
// a lock file it is about to replace: far longer than a replacement takes.
constexpr std::chrono::milliseconds REPLACE_GRACE{200};

// The install folder as the messages name it.
std::string folder_text(const fs::path& folder) {
  std::optional<fs::path> full = util::absolute_path(folder);
  if (!full) return folder.string();
  std::string text = (folder.empty() ? *full : full->lexically_normal()).string();
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// try_lock_file, or a RunLock without a lock when this user may not write
// the folder (then no run of this user can lock it either). A lock file
// that another user could open (left by an older version with mode 0644,
// made by someone else, a link, a special file) is put aside for a new
// private one, said once on `err`: another user's handle of the old file
// could hold its lock for ever.
std::optional<RunLock> try_lock(const fs::path& folder, std::ostream& err) {
  const fs::path path = folder / RUN_LOCK_FILE;
  try {
    std::optional<std::string> flaw = util::not_private(path);
    // A run replaces the old file while it holds the old file's lock, which
    // keeps out every run that opened it before. Another run that finds the
    // old file locked gives it a moment and looks again: it then finds the
    // new private file in its place (and the folder busy) instead of
    // replacing that one too, which would let both runs go on. A lock on
    // the old file that lasts (another user's handle, a run of an older
    // version) does not keep it from being replaced.
    util::FileLock old;
    const auto until = std::chrono::steady_clock::now() + REPLACE_GRACE;
    while (flaw && *flaw != "a symbolic link" && *flaw != "not a regular file") {
      try {
        old = util::try_lock_file(path);
      } catch (const util::IoError&) {
        break;  // not even openable: replaced all the same
      }
      flaw = util::not_private(path);
      if (!flaw) {  // another run's private file by now
        if (old.held()) return RunLock{std::move(old)};
        return std::nullopt;
      }
      if (old.held() || std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (flaw) {
      util::FileLock lock = util::replace_with_locked_private_file(path);
      err << "WARNING: the lock file \"" << util::path_text(fs::path(folder_text(folder)) / RUN_LOCK_FILE) << "\" was open to other users (" << *flaw
          << "); it was replaced by a new one that only this user may open (mode 0600)" << std::endl;
      return RunLock{std::move(lock)};
    }
    util::FileLock lock = util::try_lock_file(path);
    if (!lock.held()) return std::nullopt;
    return RunLock{std::move(lock)};
  } catch (const util::IoError& e) {
    if (e.error_number() == EACCES || e.error_number() == EROFS || e.error_number() == EPERM) return RunLock{};
    throw;
  }
}

std::string minutes(std::chrono::milliseconds wait) {
  auto m = std::chrono::duration_cast<std::chrono::minutes>(wait).count();
  if (m > 0) return std::to_string(m) + " minutes";
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) + " seconds";
}

}  // namespace

std::string RunLock::env_entry() const {
  if (!lock.held()) return std::string(RUN_LOCK_ENV) + "=";
  return std::string(RUN_LOCK_ENV) + "=" + std::to_string(lock.handle());
}

RunLock lock_or_busy(const fs::path& folder, std::ostream& err) {
  if (std::optional<RunLock> lock = try_lock(folder, err)) return std::move(*lock);
  err << "BUSY: the install folder \"" << folder_text(folder)
      << "\" is in use by another run; this run does nothing and leaves the work to the next one" << std::endl;
  throw Exit{BUSY_STATUS};
}

RunLock lock_waiting(const fs::path& folder, std::ostream& err, const std::optional<std::string>& inherited,
                     std::chrono::milliseconds wait, std::chrono::milliseconds poll) {
  if (inherited) {
    std::intptr_t handle = 0;
    const char* end = inherited->data() + inherited->size();
    auto [p, ec] = std::from_chars(inherited->data(), end, handle);
    if (ec == std::errc() && p == end) {
      util::FileLock lock = util::adopt_lock(handle, folder / RUN_LOCK_FILE);
      if (lock.held()) return RunLock{std::move(lock)};
    }
  }
  if (std::optional<RunLock> lock = try_lock(folder, err)) return std::move(*lock);
  const std::string shown = folder_text(folder);
  err << "WAIT: the install folder \"" << shown << "\" is in use by another run; waiting for it, at most "
      << minutes(wait) << std::endl;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(poll, deadline - std::chrono::steady_clock::now()));
    if (std::optional<RunLock> lock = try_lock(folder, err)) return std::move(*lock);
  }
  err << "ERROR: the install folder \"" << shown << "\" stayed in use by another run for " << minutes(wait)
      << "; giving up" << std::endl;
  throw Exit{BUSY_STATUS};
}

}  // namespace trend
