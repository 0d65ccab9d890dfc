// The arguments from the UTF-16 command line, split by the system's own
// rules (CommandLineToArgvW).

#include <windows.h>

#include <shellapi.h>

#include "util/args.hpp"
#include "util/win32_text.hpp"

namespace util {

std::vector<std::string> program_arguments(int argc, char** argv) {
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide) return argc < 1 ? std::vector<std::string>() : std::vector<std::string>(argv + 1, argv + argc);
  std::vector<std::string> args;
  for (int i = 1; i < n; ++i) args.push_back(win32::narrow(wide[i]));
  LocalFree(wide);
  return args;
}

std::optional<std::string> environment_value(const char* name) {
  const std::wstring wide_name = win32::widen(name);
  SetLastError(0);
  DWORD n = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (n == 0) {
    // An entry with an empty value also gives 0, without an error.
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  value.resize(GetEnvironmentVariableW(wide_name.c_str(), value.data(), n));
  return win32::narrow(value);
}

}  // namespace util
