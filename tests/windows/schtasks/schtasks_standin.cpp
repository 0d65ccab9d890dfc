// A stand-in for the Windows task scheduler's command line tool, whose Wine
// version cannot create tasks: it appends the command line that it was
// given, without its own name, as one UTF-8 line to the file that
// TREND_SCHTASKS_LOG names, and succeeds. The tests read what the schedule
// scripts hand to the scheduler from that file.

#include <windows.h>

#include <string>

namespace {

std::string utf8(const wchar_t* text, int length) {
  if (length <= 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
  return out;
}

// The command line after the program's own name (quoted or not) and the
// blanks that follow it.
const wchar_t* arguments(const wchar_t* line) {
  if (*line == L'"') {
    ++line;
    while (*line && *line != L'"') ++line;
    if (*line) ++line;
  } else {
    while (*line && *line != L' ' && *line != L'\t') ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

}  // namespace

int main() {
  wchar_t log[32768];
  DWORD n = GetEnvironmentVariableW(L"TREND_SCHTASKS_LOG", log, 32768);
  if (n == 0 || n >= 32768) return 2;
  HANDLE h = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 3;
  const wchar_t* args = arguments(GetCommandLineW());
  std::string line = utf8(args, static_cast<int>(wcslen(args))) + "\n";
  DWORD written = 0;
  BOOL ok = WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(h);
  return ok && written == line.size() ? 0 : 4;
}
