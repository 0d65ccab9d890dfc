// The running system on Windows: its version as the kernel reports it (not
// the compatibility value that GetVersionEx gives programs without a
// manifest) and the program's own path.

#include <windows.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "util/system.hpp"
#include "util/win32_text.hpp"

namespace util {

std::string runtime_version() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto get_version =
      ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
            : nullptr;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!get_version || get_version(&info) != 0) return "0";
  return std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion);
}

std::string executable_path(const char* argv0) {
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return argv0 ? argv0 : "";
    if (n < buf.size()) {
      buf.resize(n);
      return win32::narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

std::string current_folder() { return win32::narrow(std::filesystem::current_path().native()); }

// Windows has no SIGPIPE: a write to a closed socket fails with an error.
void ignore_broken_pipe() {}

void on_stop_signals(void (*handler)(int signal)) {
  // Ctrl-C and Ctrl-Break arrive as SIGINT and SIGBREAK through the C
  // runtime's signal(); its handler runs on a thread of its own.
  std::signal(SIGINT, handler);
  std::signal(SIGTERM, handler);
#if defined(SIGBREAK)
  std::signal(SIGBREAK, handler);
#endif
}

void end_as_signal(int signal) {
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void empty_output_files() noexcept {
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE h = GetStdHandle(which);
    if (h == INVALID_HANDLE_VALUE || h == nullptr || GetFileType(h) != FILE_TYPE_DISK) continue;
    LARGE_INTEGER start{};
    if (SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) SetEndOfFile(h);
  }
}

}  // namespace util
