// File locks on Windows: LockFileEx on the whole file. The lock belongs to
// the handle; a child process that inherits the handle shares it.

#include <windows.h>

#include <cerrno>

#include "util/file_lock.hpp"
#include "util/fs.hpp"
#include "util/win32_text.hpp"

namespace util {

FileLock::~FileLock() {
  if (handle_ != NO_HANDLE) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (handle_ != NO_HANDLE) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = other.handle_;
    other.handle_ = NO_HANDLE;
  }
  return *this;
}

FileLock try_lock_file(const std::filesystem::path& path) {
  constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
    h = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw IoError("cannot open", path, win32::errno_of(GetLastError()));
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at)) {
    DWORD err = GetLastError();
    CloseHandle(h);
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return FileLock();
    throw IoError("cannot lock", path, win32::errno_of(err));
  }
  return FileLock(reinterpret_cast<std::intptr_t>(h));
}

FileLock adopt_lock(std::intptr_t handle, const std::filesystem::path& path) {
  if (handle <= 0) return FileLock();
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  BY_HANDLE_FILE_INFORMATION held, named;
  if (!GetFileInformationByHandle(h, &held)) return FileLock();
  HANDLE other = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  if (other == INVALID_HANDLE_VALUE) return FileLock();
  BOOL ok = GetFileInformationByHandle(other, &named);
  CloseHandle(other);
  if (!ok || held.dwVolumeSerialNumber != named.dwVolumeSerialNumber || held.nFileIndexHigh != named.nFileIndexHigh ||
      held.nFileIndexLow != named.nFileIndexLow)
    return FileLock();
  // Not handed on to this process's own children.
  SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  return FileLock(handle);
}

}  // namespace util
