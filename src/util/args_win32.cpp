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

}  // namespace util
