// The file layer on POSIX systems: file descriptors, opened close-on-exec.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>

#include "util/file.hpp"

namespace util {

namespace {

int fd_of(const File& file) { return static_cast<int>(file.native()); }

void check_open(const File& file, const char* action) {
  if (!file.is_open()) throw IoError(action, file.path(), EBADF);
}

FileState state_from(const struct stat& st);

/// The state of the open `fd`, which must be a regular file; otherwise `fd`
/// is closed and IoError(action) names `path`.
struct stat regular_state(int fd, const char* action, const std::filesystem::path& path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    throw IoError(action, path, error);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw IoError(action, path, EINVAL, "not a regular file");
  }
  return st;
}

/// Opens `name` (relative to the folder `dir`, or AT_FDCWD) as
/// OpenMode::read_regular: never through a symbolic link, never waiting on a
/// FIFO, only a regular file. Returns the descriptor; failures name `path`.
/// The one fstat of the check fills `state` when given.
int open_regular_at(int dir, const char* name, const std::filesystem::path& path, FileState* state) {
  const char* action = "cannot open";
  int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP) throw IoError(action, path, ELOOP, "a symbolic link, not a regular file");
    throw IoError(action, path, errno);
  }
  const struct stat st = regular_state(fd, action, path);
  if (state) *state = state_from(st);
  return fd;
}

}  // namespace

void File::release() noexcept {
  if (handle_ != INVALID) ::close(static_cast<int>(handle_));
  handle_ = INVALID;
}

void File::close() {
  if (handle_ == INVALID) return;
  int fd = static_cast<int>(handle_);
  handle_ = INVALID;
  if (::close(fd) != 0) throw IoError("cannot write", path_, errno);
}

File open_file(const std::filesystem::path& path, OpenMode mode, unsigned create_mode) {
  if (mode == OpenMode::read_regular) return File(open_regular_at(AT_FDCWD, path.c_str(), path, nullptr), path);
  int flags = O_CLOEXEC;
  const char* action = "cannot open";
  switch (mode) {
    case OpenMode::read: flags |= O_RDONLY; break;
    case OpenMode::append: flags |= O_WRONLY | O_APPEND | O_CREAT; break;
    case OpenMode::write_existing: flags |= O_WRONLY; break;
    case OpenMode::create_truncate:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      action = "cannot create";
      break;
    case OpenMode::create_new:
      flags |= O_WRONLY | O_CREAT | O_EXCL;
      action = "cannot create";
      break;
    case OpenMode::read_regular: break;
  }
  // A file written in place is the programs' own: never written through a
  // symbolic link, never waited on as a FIFO, only a regular file.
  const bool in_place = mode == OpenMode::append || mode == OpenMode::write_existing || mode == OpenMode::create_truncate;
  if (in_place) flags |= O_NOFOLLOW | O_NONBLOCK;
  int fd = ::open(path.c_str(), flags, static_cast<mode_t>(create_mode));
  if (fd < 0) {
    if (in_place && errno == ELOOP) throw IoError(action, path, ELOOP, "a symbolic link, not a regular file");
    if (in_place && errno == ENXIO) throw IoError(action, path, EINVAL, "not a regular file");
    throw IoError(action, path, errno);
  }
  if (in_place) regular_state(fd, action, path);
  return File(fd, path);
}

std::size_t read_up_to(File& file, char* buffer, std::size_t size) {
  check_open(file, "cannot read");
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd_of(file), buffer + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoError("cannot read", file.path(), errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::size_t write_once(File& file, std::string_view bytes) {
  check_open(file, "cannot write");
  ssize_t n;
  do {
    n = ::write(fd_of(file), bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) throw IoError("cannot write", file.path(), errno);
  return static_cast<std::size_t>(n);
}

namespace {

// Undoes a failed append_regular on the open `fd`: cuts the file back to
// `before` bytes, or removes the file that the call created.
void undo_append(int fd, const std::filesystem::path& path, off_t before, bool created) {
  if (created)
    ::unlink(path.c_str());
  else if (fd >= 0)
    (void)::ftruncate(fd, before);
  else
    (void)::truncate(path.c_str(), before);
}

/// Writes all of `bytes` at the file's end: 0, or the errno value of the
/// write that failed (a write of nothing counts as EIO).
int write_whole(int fd, std::string_view bytes) noexcept {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

/// append_regular's work. With `kept`, an append that succeeded leaves the
/// file open there, its state in `kept_state`, for the caller to close.
int append_to(const std::filesystem::path& path, std::string_view bytes, bool create_new, unsigned create_mode,
              int* kept, struct stat* kept_state) noexcept {
  struct stat st;
  // A FIFO or a device under the name is left unopened: opening a FIFO for
  // writing would hand its reader an end of file.
  if (!create_new && ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create_new ? O_EXCL : O_APPEND);
  int fd;
  do {
    fd = ::open(path.c_str(), flags, static_cast<mode_t>(create_mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return EINVAL;
  }
  // Nothing else appends to the file while this call does (the run lock
  // keeps the other programs out), so its size now is where the bytes go.
  const off_t before = st.st_size;
  int err = write_whole(fd, bytes);
  if (err != 0) undo_append(fd, path, before, create_new);
  if (err == 0 && kept) {
    *kept = fd;
    *kept_state = st;
    return 0;
  }
  if (::close(fd) != 0 && err == 0) {
    err = errno;
    undo_append(-1, path, before, create_new);
  }
  return err;
}

}  // namespace

int append_regular(const std::filesystem::path& path, std::string_view bytes, bool create_new,
                   unsigned create_mode) noexcept {
  return append_to(path, bytes, create_new, create_mode, nullptr, nullptr);
}

Appender::~Appender() {
  for (const Held& h : held_) ::close(h.fd);
}

void Appender::close() {
  std::vector<Held> held = std::move(held_);
  held_.clear();
  int err = 0;
  const std::filesystem::path* failed = nullptr;
  for (const Held& h : held)
    if (::close(h.fd) != 0 && err == 0) {
      err = errno;
      failed = &h.path;
    }
  if (failed) throw IoError("cannot write", *failed, err);
}

int Appender::append(const std::filesystem::path& path, std::string_view bytes) noexcept {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
    for (const Held& h : held_)
      if (h.path == path && h.device == static_cast<std::uint64_t>(st.st_dev) &&
          h.inode == static_cast<std::uint64_t>(st.st_ino)) {
        // The file held open is the one of that name: the size that lstat
        // gave is where the bytes go (O_APPEND; the run lock keeps other
        // programs out).
        const int err = write_whole(h.fd, bytes);
        if (err != 0) (void)::ftruncate(h.fd, st.st_size);
        return err;
      }
  }
  // Not held, or another file by now: append as append_regular does, and
  // keep the file open.
  int fd = -1;
  const int err = append_to(path, bytes, false, 0666, &fd, &st);
  if (err != 0) return err;
  Held opened{path, fd, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  for (Held& h : held_)
    if (h.path == path) {
      ::close(h.fd);
      h = std::move(opened);
      return 0;
    }
  held_.push_back(std::move(opened));
  return 0;
}

void seek_to(File& file, std::uint64_t offset) {
  check_open(file, "cannot read");
  if (::lseek(fd_of(file), static_cast<off_t>(offset), SEEK_SET) < 0) throw IoError("cannot read", file.path(), errno);
}

std::uint64_t size_of(File& file) {
  check_open(file, "cannot stat");
  struct stat st;
  if (::fstat(fd_of(file), &st) != 0) throw IoError("cannot stat", file.path(), errno);
  return static_cast<std::uint64_t>(st.st_size);
}

void truncate_to(File& file, std::uint64_t size) {
  check_open(file, "cannot write");
  if (::ftruncate(fd_of(file), static_cast<off_t>(size)) != 0) throw IoError("cannot write", file.path(), errno);
}

bool reserve_space(File& file, std::uint64_t offset, std::uint64_t length) {
  check_open(file, "cannot write");
#if defined(__linux__)
  int rc;
  do {
    rc = ::fallocate(fd_of(file), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return true;
  if (errno == EOPNOTSUPP || errno == ENOSYS) return false;
  throw IoError("cannot write", file.path(), errno);
#else
  (void)offset;
  (void)length;
  return false;
#endif
}

void flush_to_disk(File& file) {
  check_open(file, "cannot flush");
  if (::fsync(fd_of(file)) != 0) throw IoError("cannot flush", file.path(), errno);
}

namespace {

// Opens `path` with `flags`, runs `sync` on it and closes it.
void sync_opened(const std::filesystem::path& path, int flags, int (*sync)(int)) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) throw IoError("cannot open", path, errno);
  // EINVAL: a file system without the call (nothing to flush).
  if (sync(fd) != 0 && errno != EINVAL) {
    int err = errno;
    ::close(fd);
    throw IoError("cannot flush", path, err);
  }
  ::close(fd);
}

std::filesystem::path or_here(const std::filesystem::path& path) { return path.empty() ? "." : path; }

}  // namespace

void sync_file(const std::filesystem::path& path) { sync_opened(path, O_RDONLY, ::fsync); }

void sync_folder(const std::filesystem::path& path) { sync_opened(or_here(path), O_RDONLY | O_DIRECTORY, ::fsync); }

void sync_file_system(const std::filesystem::path& path) { sync_opened(or_here(path), O_RDONLY, ::syncfs); }

void sync_written_files(const std::filesystem::path& folder, const std::vector<std::filesystem::path>&) {
  sync_file_system(folder);
}

void rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) throw IoError("cannot rename \"" + path_text(from) + "\" to", to, errno);
}

bool remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  throw IoError("cannot remove", path, errno);
}

namespace {

FileState state_from(const struct stat& st) {
  FileState state;
  state.kind = S_ISREG(st.st_mode) ? FileKind::regular : S_ISDIR(st.st_mode) ? FileKind::folder : FileKind::other;
  state.size = static_cast<std::uint64_t>(st.st_size);
  state.mtime_seconds = static_cast<std::int64_t>(st.st_mtime);
  state.mode = static_cast<unsigned>(st.st_mode & 07777);
  state.device = static_cast<std::uint64_t>(st.st_dev);
  state.id = static_cast<std::uint64_t>(st.st_ino);
  // Wrapping arithmetic: the values are compared, never ordered, beyond 2262.
  auto ns = [](const struct timespec& t) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(t.tv_sec) * 1000000000u +
                                     static_cast<std::uint64_t>(t.tv_nsec));
  };
  state.mtime_ns = ns(st.st_mtim);
  state.ctime_ns = ns(st.st_ctim);
  return state;
}

}  // namespace

std::optional<FileState> file_state(const std::filesystem::path& path) {
  // A path that holds a NUL names no file: the system would see only the
  // part before it, which is another path.
  if (path.native().find('\0') != std::string::npos) return std::nullopt;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return state_from(st);
}

std::optional<FileState> link_state(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return std::nullopt;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  FileState state = state_from(st);
  if (S_ISLNK(st.st_mode)) state.kind = FileKind::link;
  return state;
}

OpenFolder::OpenFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
  if (folder_.native().find('\0') == std::string::npos)
    handle_ = ::open(folder_.empty() ? "." : folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

OpenFolder::~OpenFolder() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept : folder_(std::move(other.folder_)), handle_(other.handle_) {
  other.handle_ = -1;
}

std::optional<FileState> OpenFolder::state_of(std::string_view name) const {
  if (handle_ < 0 || name.find('\0') != std::string_view::npos || name.find('/') != std::string_view::npos)
    return file_state(folder_ / path_of(name));
  struct stat st;
  if (::fstatat(static_cast<int>(handle_), std::string(name).c_str(), &st, 0) != 0) return std::nullopt;
  return state_from(st);
}

File OpenFolder::open_regular(std::string_view name, const std::filesystem::path& path, FileState* state) const {
  if (handle_ < 0 || name.find('\0') != std::string_view::npos || name.find('/') != std::string_view::npos)
    return File(open_regular_at(AT_FDCWD, path.c_str(), path, state), path);
  return File(open_regular_at(static_cast<int>(handle_), std::string(name).c_str(), path, state), path);
}

std::vector<FolderEntry> list_folder(const std::filesystem::path& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) throw IoError("cannot list", folder, errno);
  std::vector<FolderEntry> entries;
  errno = 0;
  while (const struct dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      FolderEntry e{std::string(name), std::nullopt};
      if (entry->d_type == DT_REG) {
        e.kind = FileKind::regular;
      } else if (entry->d_type == DT_DIR) {
        e.kind = FileKind::folder;
      } else if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) {
        e.kind = FileKind::other;
      }
      entries.push_back(std::move(e));
    }
    errno = 0;
  }
  if (errno != 0) throw IoError("cannot list", folder, errno);
  return entries;
}

std::string path_text(const std::filesystem::path& path) { return path.string(); }

std::string error_text(int error_number) { return std::strerror(error_number); }

std::filesystem::path path_of(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }

unsigned new_file_mode(unsigned create_mode) {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return create_mode & ~static_cast<unsigned>(mask);
}

void set_mode(const std::filesystem::path& path, unsigned mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) throw IoError("cannot set the mode of", path, errno);
}

void set_mode(File& file, unsigned mode) {
  check_open(file, "cannot set the mode of");
  if (::fchmod(fd_of(file), static_cast<mode_t>(mode)) != 0)
    throw IoError("cannot set the mode of", file.path(), errno);
}

}  // namespace util
