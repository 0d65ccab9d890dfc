#pragma once
// One run at a time per install folder. The picker, the forwarder and the
// ager hold the exclusive lock of RUN_LOCK_FILE in the install folder for
// their whole run. The picker hands its lock down to its plug-in scripts
// (the open handle, named in RUN_LOCK_ENV), so that the forwarder that the
// closing script starts runs inside the picker's lock instead of waiting
// for it.

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "util/file_lock.hpp"

namespace trend {

/// The lock file in the install folder.
inline constexpr const char* RUN_LOCK_FILE = "trm_run.lock";
/// Environment entry of the plug-in scripts: the handle of the picker's lock.
inline constexpr const char* RUN_LOCK_ENV = "TRM_RUN_LOCK_FD";
/// Set to "1" by the picker's job script, which opens the logs for
/// appending: the picker empties them once it holds the install folder, so
/// that a run that finds the folder busy only adds its line to the logs of
/// the run that is still going, and a finished run leaves its own output
/// alone in them.
inline constexpr const char* JOB_LOGS_ENV = "TRM_JOB_LOGS";
/// Exit status of a run that found the install folder busy (a picker run at
/// once, the ager and the forwarder after waiting RUN_LOCK_WAIT).
inline constexpr int BUSY_STATUS = 75;
/// Longest wait of the ager and of a forwarder started by hand.
inline constexpr std::chrono::seconds RUN_LOCK_WAIT{3 * 3600};

/// A held run lock, or, when the lock file can neither be opened nor
/// created (a folder that this user may not write), none: such a run goes
/// on without it.
struct RunLock {
  util::FileLock lock;
  /// The RUN_LOCK_ENV entry ("NAME=handle") for the plug-in scripts;
  /// "NAME=" without a lock.
  std::string env_entry() const;
};

/// The picker's lock, taken at once. When another run holds it, prints
/// "BUSY: the install folder ... does nothing ..." on `err` and throws
/// trend::Exit{BUSY_STATUS}. Throws util::IoError when it cannot be taken
/// otherwise.
RunLock lock_or_busy(const std::filesystem::path& folder, std::ostream& err);

/// The lock of the ager and of the forwarder. `inherited`, the value of
/// RUN_LOCK_ENV when set, is tried first. When another run holds the lock,
/// says so once on `err` ("WAIT: ...") and tries again every `poll` until
/// `wait` has passed, then prints "ERROR: ... giving up" on `err` and throws
/// trend::Exit{BUSY_STATUS}. Throws util::IoError when it cannot be taken
/// otherwise.
RunLock lock_waiting(const std::filesystem::path& folder, std::ostream& err,
                     const std::optional<std::string>& inherited = std::nullopt,
                     std::chrono::milliseconds wait = RUN_LOCK_WAIT,
                     std::chrono::milliseconds poll = std::chrono::milliseconds(500));

}  // namespace trend
