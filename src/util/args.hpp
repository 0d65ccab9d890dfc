#pragma once
// The program's command-line arguments and environment entries in UTF-8:
// args_posix.cpp or
// args_win32.cpp, picked by the build.

#include <optional>
#include <string>
#include <vector>

namespace util {

/// The arguments after the program name, each as UTF-8. On Linux these are
/// main's `argv` as they came; on Windows they are taken from the UTF-16
/// command line (GetCommandLineW), whatever the ANSI code page can hold.
std::vector<std::string> program_arguments(int argc, char** argv);

/// The value of the environment entry `name` as UTF-8 (taken from the
/// UTF-16 environment on Windows); empty when there is no such entry.
std::optional<std::string> environment_value(const char* name);

}  // namespace util
