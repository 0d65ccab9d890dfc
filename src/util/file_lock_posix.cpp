#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <sys/file.h>
#include <sys/stat.h>

#include "util/file_lock.hpp"
#include "util/fs.hpp"

namespace util {

FileLock::~FileLock() {
  // Closing, not LOCK_UN: a lock shared with a child or a parent through an
  // inherited handle must stay with them.
  if (handle_ != NO_HANDLE) ::close(static_cast<int>(handle_));
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (handle_ != NO_HANDLE) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    other.handle_ = NO_HANDLE;
  }
  return *this;
}

FileLock try_lock_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    const int refused = errno;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // No lock file, and none can be made: the folder's refusal is the cause.
    if (fd < 0 && errno == ENOENT) errno = refused;
  }
  if (fd < 0) throw IoError("cannot open", path, errno);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return FileLock();
    throw IoError("cannot lock", path, err);
  }
  return FileLock(fd);
}

FileLock adopt_lock(std::intptr_t handle, const std::filesystem::path& path) {
  if (handle < 0 || handle > 1 << 20) return FileLock();
  const int fd = static_cast<int>(handle);
  struct stat held {
  }, named{};
  if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0) return FileLock();
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return FileLock();
  // The lock belongs to the open file that the handle shares with the
  // parent: taking it again through the same open file succeeds at once,
  // through any other it fails.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return FileLock();
  // Not handed on to this process's own children.
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return FileLock(handle);
}

}  // namespace util
