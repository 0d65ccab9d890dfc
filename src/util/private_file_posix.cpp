// Private files on POSIX systems: owner and permission bits.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sys/file.h>
#include <sys/stat.h>

#include "util/fs.hpp"
#include "util/private_file.hpp"

namespace util {

std::optional<std::string> not_private(const std::filesystem::path& path) {
  struct stat st;
  // lstat looks at the link itself; stat would report on its target and the next test could never
  // match.
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_uid != ::geteuid()) return "owner uid " + std::to_string(st.st_uid);
  // The mask keeps the set-ID and sticky bits, so 04600 is reported as well as 0644.
  if ((st.st_mode & 07777) != PRIVATE_MODE) return "mode " + mode_text(static_cast<unsigned>(st.st_mode));
  return std::nullopt;
}

std::optional<unsigned> readable_by_others(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Read permission for group or others is enough: 0640 is reported, 0711 is not.
  if ((st.st_mode & 044) == 0) return std::nullopt;
  return static_cast<unsigned>(st.st_mode & 07777);
}

std::optional<unsigned> foreign_link_owner(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  if (st.st_uid == ::geteuid() || st.st_uid == 0) return std::nullopt;
  return static_cast<unsigned>(st.st_uid);
}

FileLock replace_with_locked_private_file(const std::filesystem::path& path) {
  // The temporary name lies in the same folder as path, because rename cannot cross file systems.
  std::string pattern = path.string() + ".XXXXXX";
  // mkostemp: O_EXCL and mode 0600, whatever the umask.
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) throw IoError("cannot create", pattern, errno);
  FileLock lock(fd);
  // The lock belongs to the open file, not to its name, so it stays held through the rename below.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since unlink may overwrite errno.
    const int err = errno;
    ::unlink(pattern.c_str());
    throw IoError("cannot lock", pattern, err);
  }
  if (::rename(pattern.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(pattern.c_str());
    throw IoError("cannot rename \"" + pattern + "\" to", path, err);
  }
  sync_folder(path.parent_path());
  return lock;
}

void narrow_new_file_modes(const std::filesystem::path& folder) noexcept {
  struct stat st;
  if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0) return;
  // umask can be read only by setting it, hence the two calls. A folder of mode 0750 adds 0026 to
  // the mask.
  const mode_t mask = ::umask(0);
  ::umask(mask | (~st.st_mode & 0066));
}

}  // namespace util
