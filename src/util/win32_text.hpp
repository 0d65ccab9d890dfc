#pragma once
// UTF-8 inside the programs, UTF-16 at the Windows API: the conversions and
// the mapping of Win32 error codes to errno values, shared by the *_win32.cpp
// files of util.

#ifdef _WIN32

#include <string>
#include <string_view>

namespace util::win32 {

/// UTF-16 of UTF-8 text; ill-formed bytes become U+FFFD.
std::wstring widen(std::string_view utf8);

/// UTF-8 of UTF-16 text; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

/// The errno value closest to a Win32 error code (GetLastError), so that
/// callers test ENOENT, EEXIST, EACCES, ENOSPC alike on both systems. A
/// sharing or lock violation (a file that another program holds open) is
/// EBUSY, which callers may wait out.
int errno_of(unsigned long win32_error);

}  // namespace util::win32

#endif
