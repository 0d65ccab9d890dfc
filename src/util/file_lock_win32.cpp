// File locks on Windows: LockFileEx on byte ranges of the file. Such a lock
// belongs to the process that took it and ends when that process closes
// its handle or exits, even while a child still holds an inherited copy of
// the handle. So that a lock handed down to a child outlives a parent that
// is killed, the lock is two ranges:
//   RUN_BYTE, held exclusively by the process that took the lock;
//   HANDED_BYTE, held (shared) by every child that adopted it.
// Taking the lock means holding RUN_BYTE while HANDED_BYTE is free; a child
// that adopted the lock keeps every other process from taking it until the
// child ends, whether its parent is still there or not.
// A lock's holder also moves its handle's file position to HOLDER_MARK: a
// handle inherited from it shares that position, and so tells itself from
// any other open of the same file.

#include <windows.h>

#include <cerrno>

#include "util/file_lock.hpp"
#include "util/fs.hpp"
#include "util/win32_text.hpp"

namespace util {

namespace {

constexpr DWORD RUN_BYTE = 0;
constexpr DWORD HANDED_BYTE = 1;
constexpr LONGLONG HOLDER_MARK = 0x74726D5F;  // "trm_", beyond any real content

enum class Got { yes, held_elsewhere };

// Locks one byte at `offset` without waiting. Throws IoError("cannot lock")
// for any failure other than a lock that another process holds.
Got lock_byte(HANDLE h, DWORD offset, bool exclusive, const std::filesystem::path& path) {
  OVERLAPPED at{};
  at.Offset = offset;
  DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (LockFileEx(h, flags, 0, 1, 0, &at)) return Got::yes;
  DWORD err = GetLastError();
  if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return Got::held_elsewhere;
  throw IoError("cannot lock", path, win32::errno_of(err));
}

void unlock_byte(HANDLE h, DWORD offset) {
  OVERLAPPED at{};
  at.Offset = offset;
  UnlockFileEx(h, 0, 1, 0, &at);
}

// The same file: volume and file index of both handles agree.
bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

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
  HANDLE h = CreateFileW(win32::api_path(path).c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
    h = CreateFileW(win32::api_path(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    // Another program (a backup or sync agent) holds the file open without
    // sharing it: the lock cannot be had now, as when a run holds it.
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) return FileLock();
    throw IoError("cannot open", path, win32::errno_of(err));
  }
  FileLock lock(reinterpret_cast<std::intptr_t>(h));
  if (lock_byte(h, RUN_BYTE, true, path) != Got::yes) return FileLock();
  // A child of an earlier holder still runs with the lock it adopted.
  if (lock_byte(h, HANDED_BYTE, true, path) != Got::yes) return FileLock();
  unlock_byte(h, HANDED_BYTE);
  LARGE_INTEGER mark;
  mark.QuadPart = HOLDER_MARK;
  if (!SetFilePointerEx(h, mark, nullptr, FILE_BEGIN)) throw IoError("cannot lock", path, win32::errno_of(GetLastError()));
  return lock;
}

FileLock adopt_lock(std::intptr_t handle, const std::filesystem::path& path) {
  if (handle <= 0) return FileLock();
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  BY_HANDLE_FILE_INFORMATION held, named;
  if (!GetFileInformationByHandle(h, &held)) return FileLock();
  HANDLE other = CreateFileW(win32::api_path(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  if (other == INVALID_HANDLE_VALUE) return FileLock();
  BOOL ok = GetFileInformationByHandle(other, &named);
  CloseHandle(other);
  if (!ok || !same_file(held, named)) return FileLock();
  // Shared with the holder's own handle, or another open of the file.
  LARGE_INTEGER here{}, none{};
  if (!SetFilePointerEx(h, none, &here, FILE_CURRENT) || here.QuadPart != HOLDER_MARK) return FileLock();
  try {
    // This process's own share of the lock, which lasts while it runs.
    if (lock_byte(h, HANDED_BYTE, false, path) != Got::yes) return FileLock();
    // The lock must be held: by the parent (its exclusive byte cannot be
    // had), or, when the parent is gone, by this process from now on.
    lock_byte(h, RUN_BYTE, true, path);
  } catch (const IoError&) {
    // Not a handle that can hold the lock (opened without read or write
    // access): it is not adopted.
    unlock_byte(h, HANDED_BYTE);
    return FileLock();
  }
  // Not handed on to this process's own children.
  SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  return FileLock(handle);
}

}  // namespace util
