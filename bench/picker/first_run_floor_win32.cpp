// The floor of a first picker run on Windows with the standard CSV and JSON
// scripts: what no run can do without. For each tag folder under DATA_DIR
// it lists the folder, and for every file opens it, takes its size, reads
// up to 512 bytes of it and closes it; then it makes the appends of the
// scripts as json_appender makes them: the trend file's header once a tag,
// and for every file a trend row (after a look for the tag's waiting rows)
// and a work queue line, each opened for appending, written in one call,
// flushed to disk and closed. The rows have the size of real ones.
// Usage: first_run_floor DATA_DIR INSTALL_DIR; prints the files it read.
// Built by bench/picker/bench_picker_wine.sh, run under Wine.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::wstring> names_in(const std::wstring& folder, bool folders) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    const bool is_folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (found.cFileName[0] != L'.' && is_folder == folders) names.push_back(found.cFileName);
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return names;
}

bool append(const std::wstring& path, const std::string& line) {
  HANDLE h = CreateFileW(path.c_str(), (FILE_GENERIC_WRITE & ~FILE_WRITE_DATA) | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  DWORD written = 0;
  const bool ok = GetFileSizeEx(h, &size) &&
                  WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
                  written == line.size() && FlushFileBuffers(h);
  CloseHandle(h);
  return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: first_run_floor DATA_DIR INSTALL_DIR\n");
    return 2;
  }
  const std::wstring data = argv[1], install = argv[2];
  // A trend row and a queue line of a record, as long as the picker's.
  const std::string row = std::string(290, 'r') + " \r\n", line = std::string(880, 'q') + "\n";
  CreateDirectoryW((install + L"\\trend").c_str(), nullptr);
  long files = 0;
  char buffer[512];
  for (const std::wstring& tag : names_in(data, true)) {
    const std::wstring folder = data + L"\\" + tag, trend = install + L"\\trend\\" + tag + L".csv";
    const std::wstring waiting = install + L"\\trend_waiting\\" + tag + L".csv";
    if (!append(trend, std::string(420, 'h') + " \r\n")) return 1;
    for (const std::wstring& name : names_in(folder, false)) {
      HANDLE h = CreateFileW((folder + L"\\" + name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE) return 1;
      LARGE_INTEGER size;
      DWORD got = 0;
      GetFileSizeEx(h, &size);
      ReadFile(h, buffer, sizeof buffer, &got, nullptr);
      CloseHandle(h);
      if (got > 0) ++files;
      GetFileAttributesW(waiting.c_str());
      if (!append(trend, row) || !append(install + L"\\mqtt_work.json", line)) return 1;
    }
  }
  std::printf("%ld\n", files);
  return 0;
}
