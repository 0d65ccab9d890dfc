// What a program writes to a console, read back from the console's screen
// buffer. The suite needs a console: ctest runs it through
// tests/windows_system/in_console.sh, as one test. Wine's console, like
// that of Windows, shows bytes written to it (WriteFile) in its code page,
// so UTF-8 text written as bytes turns into other letters: without the
// programs' WriteConsoleW the two letters below are not found.

#include <windows.h>

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

#include "support/temp_dir.hpp"
#include "util/file.hpp"
#include "util/process.hpp"
#include "util/win32_text.hpp"
#include "windows/support/windows_lane.hpp"

namespace {

using testing::HasSubstr;
using testing_support::TempDir;

// The text of the console's rows from `first` to the cursor's row.
std::wstring rows_from(HANDLE console, SHORT first) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(console, &info)) return L"";
  std::wstring text;
  for (SHORT row = first; row <= info.dwCursorPosition.Y; ++row) {
    std::wstring line(static_cast<std::size_t>(info.dwSize.X), L' ');
    DWORD got = 0;
    ReadConsoleOutputCharacterW(console, line.data(), static_cast<DWORD>(line.size()), COORD{0, row}, &got);
    line.resize(got);
    text += line;
  }
  return text;
}

// The installer names its install folder, "設定 R&D", in its report: the
// console shows those letters; a pipe gets the UTF-8 bytes as before.
TEST(WindowsConsole, NonAsciiTextShowsAsItsLettersAndPipesGetUtf8) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(console, INVALID_HANDLE_VALUE)
      << "no console: run this suite through ctest in scripts/test-windows, which gives it one (in_console.sh)";
  TempDir dir;
  const std::string name = "\xE8\xA8\xAD\xE5\xAE\x9A R&D";  // 設定 R&D
  const std::filesystem::path folder = dir.path() / util::path_of(name);
  std::filesystem::create_directories(folder);

  CONSOLE_SCREEN_BUFFER_INFO before;
  ASSERT_TRUE(GetConsoleScreenBufferInfo(console, &before));
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = si.hStdError = console;
  std::wstring line = L"\"" + util::win32::widen(windows_lane::windows_path(TRM_TREND_SETUP_BIN)) + L"\"";
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(), &si, &pi));
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  CloseHandle(nul);
  EXPECT_EQ(code, 0u);
  const std::wstring shown = rows_from(console, before.dwCursorPosition.Y);
  CloseHandle(console);
  EXPECT_NE(shown.find(L"\u8A2D"), std::wstring::npos) << util::win32::narrow(shown);
  EXPECT_NE(shown.find(L"\u5B9A"), std::wstring::npos) << util::win32::narrow(shown);

  util::RunOptions options;
  options.cwd = folder;
  const util::ProcessResult piped = util::run_process(windows_lane::windows_path(TRM_TREND_SETUP_BIN), {}, options);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_THAT(piped.out, HasSubstr(name)) << piped.out;
}

}  // namespace
