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
  // Never through a link, never blocking on a special file; a new file is
  // its owner's alone. A name replaced between the open and the lock (by a
  // run that put a private file in its place) is opened again.
  for (int attempt = 0;; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) throw IoError("cannot open", path, errno);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) return FileLock();
      throw IoError("cannot lock", path, err);
    }
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return FileLock(fd);
    ::close(fd);
    if (attempt == 10) throw IoError("cannot lock", path, EAGAIN);
  }
}

FileLock adopt_lock(std::intptr_t handle, const std::filesystem::path& path) {
  if (handle < 0 || handle > 1 << 20) return FileLock();
  const int fd = static_cast<int>(handle);
  struct stat held {
  }, named{};
  if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0) return FileLock();
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return FileLock();
  // Only a file that no other user may open: a handle to any other could
  // be one that another user holds.
  if (!S_ISREG(held.st_mode) || held.st_uid != ::geteuid() || (held.st_mode & 07777) != 0600) return FileLock();
  // The lock belongs to the open file that the handle shares with the
  // parent: taking it again through the same open file succeeds at once,
  // through any other it fails.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return FileLock();
  // Not handed on to this process's own children.
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return FileLock(handle);
}

}  // namespace util
