#pragma once
// UTF-8 inside the programs, UTF-16 at the Windows API: the conversions and
// the mapping of Win32 error codes to errno values, shared by the *_win32.cpp
// files of util.

#ifdef _WIN32

#include <filesystem>
#include <string>
#include <string_view>

namespace util::win32 {

/// UTF-16 of UTF-8 text; ill-formed bytes become U+FFFD.
std::wstring widen(std::string_view utf8);

/// UTF-8 of UTF-16 text; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

/// `absolute` (a full path) in the form that lifts the 260-character limit
/// of the file calls: "\\?\" before a drive path, "\\?\UNC\" for
/// "\\server\share\...", "/" turned into "\" (the prefix turns off the
/// system's own normalization). A path that already has a "\\?\" or
/// "\\.\" prefix, or that is not a full path, comes back unchanged.
std::wstring long_path_prefixed(std::wstring_view absolute);

/// The path to hand a file call for `path`: as it is while its full form
/// is shorter than LONG_PATH_FROM characters, else the full form
/// (GetFullPathNameW, against the working folder) with long_path_prefixed.
std::wstring api_path(const std::filesystem::path& path);

/// From this length on a path gets the long-path prefix: MAX_PATH less the
/// 12 characters that a folder's path must leave for an 8.3 name.
inline constexpr std::size_t LONG_PATH_FROM = 248;

/// The errno value closest to a Win32 error code (GetLastError), so that
/// callers test ENOENT, EEXIST, EACCES, ENOSPC alike on both systems. A
/// sharing or lock violation (a file that another program holds open) is
/// EBUSY, which callers may wait out.
int errno_of(unsigned long win32_error);

}  // namespace util::win32

#endif
