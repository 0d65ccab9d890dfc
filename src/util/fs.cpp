#include "util/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace util {

IoError::IoError(const std::string& action, const std::filesystem::path& path, int error_number)
    : std::runtime_error(action + " \"" + path.string() + "\": " + std::strerror(error_number)),
      errno_(error_number) {}

std::size_t read_up_to(int fd, char* buffer, std::size_t size, const std::filesystem::path& path) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, buffer + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoError("cannot read", path, errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::string read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw IoError("cannot open", path, errno);
  std::string content;
  char buf[65536];
  try {
    while (std::size_t n = read_up_to(fd, buf, sizeof buf, path)) content.append(buf, n);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return content;
}

std::optional<std::string> read_file_if_exists(const std::filesystem::path& path) {
  try {
    return read_file(path);
  } catch (const IoError& e) {
    if (e.error_number() == ENOENT) return std::nullopt;
    throw;
  }
}

namespace {

mode_t current_umask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

void atomic_write(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::path folder = path.parent_path();
  std::string base = path.filename().string();
  std::random_device rd;
  std::filesystem::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = folder / ("." + base + ".tmp" + std::to_string(rd() % 1000000));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) throw IoError("cannot create", tmp, errno);
  }
  if (fd < 0) throw IoError("cannot create", tmp, EEXIST);

  auto fail = [&](const char* action, int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw IoError(action, path, err);
  };

  struct stat st;
  mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~current_umask());
  if (::fchmod(fd, mode) != 0) fail("cannot set mode of", errno);

  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail("cannot write", errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw IoError("cannot write", path, err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw IoError("cannot replace", path, err);
  }
  sync_folder(folder);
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

void sync_folder(const std::filesystem::path& path) {
  sync_opened(or_here(path), O_RDONLY | O_DIRECTORY, ::fsync);
}

void sync_file_system(const std::filesystem::path& path) { sync_opened(or_here(path), O_RDONLY, ::syncfs); }

std::string join_path(std::string_view folder, std::string_view name, char sep) {
  std::string out(folder);
  if (out.empty()) return std::string(name);
  if (out.back() != sep) out += sep;
  out += name;
  return out;
}

namespace {

// A path that holds a NUL names no file: the system would see only the part
// before it, which is another path.
bool stat_path(const std::filesystem::path& path, struct stat& st) {
  return path.native().find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0;
}

}  // namespace

bool is_dir(const std::filesystem::path& path) {
  struct stat st;
  return stat_path(path, st) && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::filesystem::path& path) {
  struct stat st;
  return stat_path(path, st) && S_ISREG(st.st_mode);
}

}  // namespace util
