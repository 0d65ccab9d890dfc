#pragma once
// An exclusive advisory lock on one file, the operating system's own: it
// lasts while a handle to the locked file stays open and ends with the last
// process that holds one, so a killed process never leaves it behind. A
// child process that inherits the handle shares the lock.

#include <cstdint>
#include <filesystem>

namespace util {

/// A held lock, or none. Move-only; closing the handle (destruction) gives
/// the lock up unless a child process still holds an inherited copy.
class FileLock {
 public:
  /// The handle value of a lock that is not held.
  static constexpr std::intptr_t NO_HANDLE = -1;

  FileLock() = default;
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  ~FileLock();
  FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = NO_HANDLE; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool held() const { return handle_ != NO_HANDLE; }
  /// The open handle of the locked file (a file descriptor on Linux), for
  /// handing the lock down to a child process; NO_HANDLE when none is held.
  std::intptr_t handle() const { return handle_; }

 private:
  std::intptr_t handle_ = NO_HANDLE;
};

/// Opens `path` for reading and writing (creating it, empty, when it is
/// missing: on Linux with mode 0600, and never through a symbolic link or
/// waiting on a special file) and takes its exclusive lock without
/// waiting. Returns a lock that is not held when another handle holds it.
/// The handle is not inherited by child processes unless handed down on
/// purpose. Throws IoError("cannot open") when the file can neither be
/// opened nor created.
FileLock try_lock_file(const std::filesystem::path& path);

/// Takes over the lock that a parent process handed down as the open
/// handle `handle`. Held only when `handle` is an open handle of the file
/// `path` and its lock is (now) held through it, and on Linux only when
/// that file is this user's own with mode 0600; otherwise not held, and
/// `handle` is left alone. Never releases a lock that the parent holds.
FileLock adopt_lock(std::intptr_t handle, const std::filesystem::path& path);

}  // namespace util
