#pragma once
// A fresh temporary folder per test, kept (with a note on stderr) when the
// test failed, removed otherwise.

#include <filesystem>
#include <string>
#include <string_view>

namespace testing_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

/// Writes `content` to `path` (creating parent folders), byte for byte.
void write_bytes(const std::filesystem::path& path, std::string_view content);

/// Reads `path` whole; fails the test (throws) when it cannot be read.
std::string read_bytes(const std::filesystem::path& path);

/// Writes an executable bash script.
void write_script(const std::filesystem::path& path, std::string_view body);

/// A plug-in script that appends a line to "calls.log" of its working
/// folder: its own name without ".sh", then each argument as " <arg>".
inline constexpr const char* CALL_RECORDER =
    "#!/bin/bash\n{ printf '%s' \"$(basename \"$0\" .sh)\"; for a in \"$@\"; do printf ' <%s>' \"$a\"; done; echo; } "
    ">> calls.log\n";

/// The file name part of `path` (for messages).
std::string name_of(const std::filesystem::path& path);

}  // namespace testing_support
