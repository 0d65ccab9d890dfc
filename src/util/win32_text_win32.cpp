// UTF-8 / UTF-16 conversions and Win32 error codes.

#include <windows.h>

#include <cerrno>

#include "util/win32_text.hpp"

namespace util::win32 {

std::wstring widen(std::string_view utf8) {
  // The API treats a zero length as an error, so empty text must not reach it.
  if (utf8.empty()) return {};
  // The first call only measures. The explicit length means that no terminating null is counted
  // and nulls inside the text are converted like other characters.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  // Measures first, then converts into a buffer of exactly that size, as widen does.
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring long_path_prefixed(std::wstring_view absolute) {
  std::wstring path(absolute);
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  // Must precede the share test, since these prefixes also begin with two backslashes. The
  // caller's text comes back with its slashes as they were.
  if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) return std::wstring(absolute);
  if (path.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + path.substr(2);
  // The backslash after the colon is required: "C:a" depends on the drive's current folder and is
  // no full path.
  const bool drive = path.size() >= 3 && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
                     path[1] == L':' && path[2] == L'\\';
  if (!drive) return std::wstring(absolute);
  return L"\\\\?\\" + path;
}

std::wstring api_path(const std::filesystem::path& path) {
  const std::wstring& given = path.native();
  if (given.empty() || given.starts_with(L"\\\\?\\")) return given;
  // With no buffer the result counts the terminating null; the successful second call does not
  // count it.
  DWORD n = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (n == 0) return given;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(given.c_str(), n, full.data(), nullptr);
  // A result that no longer fits, as when the working folder changed between the calls, falls back
  // to the given path.
  if (n == 0 || n >= full.size()) return given;
  full.resize(n);
  // A full form of 247 characters still returns the path as given, relative or not; 248 gets the
  // prefix.
  if (full.size() < LONG_PATH_FROM) return given;
  return long_path_prefixed(full);
}

// Several codes share one errno value, so the exact Win32 code is lost here. Unlisted codes, 0
// included, become EIO.
int errno_of(unsigned long win32_error) {
  switch (win32_error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
    // ERROR_DIRECTORY joins this group, so callers see ENOENT and not ENOTDIR.
    case ERROR_DIRECTORY: return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return EACCES;
    // Another program holds the file open without sharing it (a virus
    // scanner, an indexer, a backup agent, a spreadsheet) or holds a lock on
    // it: the file is busy for now, not forbidden.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_BUFFER_OVERFLOW:
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_INVALID_PARAMETER: return EINVAL;
    default: return EIO;
  }
}

}  // namespace util::win32
