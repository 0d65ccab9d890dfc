/*
 * Builds whole-file reads, replacement and type tests on the handle-level calls of the file layer,
 * and words the IoError messages that carry an errno value to callers.
 */
#include "util/fs.hpp"

#include <cerrno>
#include <cstring>

#include "util/atomic_file.hpp"
#include "util/file.hpp"

namespace util {

IoError::IoError(const std::string& action, const std::filesystem::path& path, int error_number)
    : std::runtime_error(action + " \"" + path_text(path) + "\": " + error_text(error_number)),
      errno_(error_number) {}

IoError::IoError(const std::string& action, const std::filesystem::path& path, int error_number,
                 const std::string& reason)
    : std::runtime_error(action + " \"" + path_text(path) + "\": " + reason), errno_(error_number) {}

std::string read_file(const std::filesystem::path& path) {
  File file = open_file(path, OpenMode::read);
  std::string content;
  // read_up_to returns less than a full buffer only at the end of the file: 100000 bytes arrive as
  // 65536, then 34464, and a third call returning 0 ends the loop.
  char buf[65536];
  while (std::size_t n = read_up_to(file, buf, sizeof buf)) content.append(buf, n);
  return content;
}

std::optional<std::string> read_file_if_exists(const std::filesystem::path& path) {
  try {
    return read_file(path);
  } catch (const IoError& e) {
    // Judging the failed open, rather than testing for the file first, leaves no gap in which it
    // could vanish between test and open.
    if (e.error_number() == ENOENT) return std::nullopt;
    throw;
  }
}

void atomic_write(const std::filesystem::path& path, std::string_view content) {
  AtomicFile file(path);
  file.write(content);
  file.commit();
}

void remove_file_quietly(const std::filesystem::path& path) noexcept {
  try {
    remove_file(path);
  } catch (const IoError&) {
    // Only a leftover temporary file is at stake.
  }
}

std::string join_path(std::string_view folder, std::string_view name, char sep) {
  std::string out(folder);
  // Must come before out.back(), which is undefined on an empty string.
  if (out.empty()) return std::string(name);
  if (out.back() != sep) out += sep;
  out += name;
  return out;
}

bool is_dir(const std::filesystem::path& path) {
  std::optional<FileState> state = file_state(path);
  // An empty state gives false, so false can also mean that the path could not be queried.
  return state && state->kind == FileKind::folder;
}

bool is_regular_file(const std::filesystem::path& path) {
  std::optional<FileState> state = file_state(path);
  return state && state->kind == FileKind::regular;
}

}  // namespace util
