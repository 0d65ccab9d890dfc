/*
 * Hands folder and path work to std::filesystem, where the overload chosen decides whether a
 * failure reaches the caller as an exception, an error code or an empty optional.
 */
#include "util/folder.hpp"

namespace util {

namespace fs = std::filesystem;

void make_folders(const fs::path& folder) { fs::create_directories(folder); }

std::error_code try_make_folders(const fs::path& folder) noexcept {
  std::error_code ec;
  fs::create_directories(folder, ec);
  return ec;
}

void remove_entry(const fs::path& path) {
  // remove_all takes a link for a file; only a real folder loses its content.
  if (fs::is_directory(fs::symlink_status(path))) {
    fs::remove_all(path);
  } else {
    fs::remove(path);
  }
}

std::vector<fs::path> entry_paths(const fs::path& folder) {
  std::vector<fs::path> paths;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) paths.push_back(entry.path());
  return paths;
}

std::optional<fs::path> absolute_path(const fs::path& path) noexcept {
  std::error_code ec;
  fs::path full = path.empty() ? fs::current_path(ec) : fs::absolute(path, ec);
  if (ec) return std::nullopt;
  return full;
}

std::optional<fs::path> resolved_path(const fs::path& path) {
  std::error_code ec;
  // Only weakly_canonical reports through ec. The inner fs::absolute is called without one, so a
  // working folder that cannot be told leaves as an exception, unlike in absolute_path.
  fs::path full = fs::weakly_canonical(fs::absolute(path.empty() ? fs::path(".") : path), ec);
  if (ec) return std::nullopt;
  return full;
}

}  // namespace util
