// Paths of more than 260 characters: the OS layer hands the file calls the
// "\\?\" form of a long path, where Windows (with long paths enabled, and
// the programs' manifest) takes it. Wine has no 260-character limit, so the
// run through the file layer below passes there either way; the prefixing
// itself is what the table pins.

#include <windows.h>

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/file.hpp"
#include "util/file_lock.hpp"
#include "util/fs.hpp"
#include "util/win32_text.hpp"

namespace {

using testing_support::TempDir;

TEST(WindowsLongPaths, PrefixOfAFullPath) {
  struct Case {
    std::wstring full;
    std::wstring prefixed;
  } cases[] = {
      {L"C:\\data\\pump 1\\20240101.trm", L"\\\\?\\C:\\data\\pump 1\\20240101.trm"},
      {L"d:/trend/control/T", L"\\\\?\\d:\\trend\\control\\T"},
      {L"\\\\server\\share\\trend\\x.csv", L"\\\\?\\UNC\\server\\share\\trend\\x.csv"},
      {L"\\\\?\\C:\\already", L"\\\\?\\C:\\already"},
      {L"\\\\.\\COM1", L"\\\\.\\COM1"},
      {L"relative\\name", L"relative\\name"},
      {L"C:relative", L"C:relative"},
  };
  for (const Case& c : cases) EXPECT_EQ(util::win32::long_path_prefixed(c.full), c.prefixed) << util::win32::narrow(c.full);
}

TEST(WindowsLongPaths, OnlyALongFullPathGetsThePrefix) {
  const std::wstring folder(300, L'x');
  EXPECT_EQ(util::win32::api_path(L"C:\\short\\name.csv"), L"C:\\short\\name.csv");
  EXPECT_EQ(util::win32::api_path(L"C:\\" + folder + L"\\name.csv"), L"\\\\?\\C:\\" + folder + L"\\name.csv");
  // Resolved against the working folder, with "." and ".." gone.
  wchar_t cwd[MAX_PATH * 4];
  const DWORD n = GetCurrentDirectoryW(MAX_PATH * 4, cwd);
  ASSERT_GT(n, 0u);
  std::wstring base(cwd, n);
  if (base.back() != L'\\') base += L'\\';
  EXPECT_EQ(util::win32::api_path(L".\\" + folder + L"\\sub\\..\\name.csv"),
            util::win32::long_path_prefixed(base + folder + L"\\name.csv"));
  EXPECT_EQ(util::win32::api_path(L""), L"");
}

// The file layer at a path of some 400 characters: write, replace, read,
// list, state, lock and remove.
TEST(WindowsLongPaths, TheFileLayerWorksBeyond260Characters) {
  TempDir dir;
  std::filesystem::path folder = dir.path();
  for (int i = 0; i < 8; ++i) folder /= std::wstring(48, static_cast<wchar_t>(L'a' + i));
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / L"mark";
  ASSERT_GT(file.native().size(), 400u);
  util::atomic_write(file, "one\r\n");
  util::atomic_write(file, "two\r\n");
  EXPECT_EQ(util::read_file(file), "two\r\n");
  std::vector<std::string> names;
  for (const util::FolderEntry& e : util::list_folder(folder)) names.push_back(e.name);
  EXPECT_EQ(names, std::vector<std::string>{"mark"});
  const auto state = util::file_state(file);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->size, 5u);
  EXPECT_TRUE(util::try_lock_file(folder / L"run.lock").held());
  util::rename_over(file, folder / L"moved");
  EXPECT_TRUE(util::remove_file(folder / L"moved"));
  EXPECT_FALSE(util::file_state(folder / L"moved"));
}

}  // namespace
