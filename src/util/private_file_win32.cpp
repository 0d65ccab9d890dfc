// Private files on Windows: access is a matter of the file's access list,
// which these checks do not read; nothing is reported and nothing replaced.

#include <cerrno>

#include "util/fs.hpp"
#include "util/private_file.hpp"

namespace util {

std::optional<std::string> not_private(const std::filesystem::path&) { return std::nullopt; }

std::optional<unsigned> readable_by_others(const std::filesystem::path&) { return std::nullopt; }

std::optional<unsigned> foreign_link_owner(const std::filesystem::path&) { return std::nullopt; }

FileLock replace_with_locked_private_file(const std::filesystem::path& path) {
  throw IoError("cannot create", path, ENOSYS);
}

void narrow_new_file_modes(const std::filesystem::path&) noexcept {}

}  // namespace util
