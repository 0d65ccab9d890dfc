#include "forwarder/queue_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/fs.hpp"
#include "util/text.hpp"

namespace forwarder {

namespace {

constexpr std::size_t BUFFER_SIZE = 64 * 1024;

// Position of the first CR or LF, or npos: two memchr passes, which beat a
// byte loop on the long lines of a queue.
std::size_t find_line_end(std::string_view s) {
  const char* begin = s.data();
  const void* lf = std::memchr(begin, '\n', s.size());
  std::size_t limit = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - begin) : s.size();
  const void* cr = std::memchr(begin, '\r', limit);
  if (cr) return static_cast<std::size_t>(static_cast<const char*>(cr) - begin);
  return lf ? limit : std::string_view::npos;
}

bool is_ascii(std::string_view s) {
  unsigned char acc = 0;
  for (char c : s) acc |= static_cast<unsigned char>(c);
  return acc < 0x80;
}

bool is_ascii_space(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20); }

// strip_unicode, without walking the line when both ends are plainly not
// white space (an ASCII character that is no space).
std::string_view strip(std::string_view s) {
  if (!s.empty()) {
    auto first = static_cast<unsigned char>(s.front()), last = static_cast<unsigned char>(s.back());
    if (first < 0x80 && last < 0x80 && !is_ascii_space(first) && !is_ascii_space(last)) return s;
  }
  return util::strip_unicode(s);
}

}  // namespace

std::optional<QueueEntry> split_queue_line(std::string_view line, std::string_view* stripped) {
  std::string_view s = strip(line);
  if (stripped) *stripped = s;
  std::size_t first = s.find(QUEUE_SEP);
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t rest = first + QUEUE_SEP.size();
  if (s.find(QUEUE_SEP, rest) != std::string_view::npos) return std::nullopt;
  return QueueEntry{s.substr(0, first), s.substr(rest)};
}

namespace {

// Opens `path` for appending or for reading and writing, or throws.
int open_file(const std::filesystem::path& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) throw util::IoError("cannot open", path, errno);
  return fd;
}

struct Closer {
  int fd;
  ~Closer() { ::close(fd); }
};

void write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw util::IoError("cannot write", path, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void sync_fd(int fd, const std::filesystem::path& path) {
  if (::fsync(fd) != 0) throw util::IoError("cannot flush", path, errno);
}

}  // namespace

std::optional<UnfinishedLine> unfinished_last_line(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw util::IoError("cannot open", path, errno);
  }
  Closer closer{fd};
  off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) throw util::IoError("cannot read", path, errno);
  // Backwards, a buffer at a time, to the last line end.
  std::string tail;
  std::uint64_t start = static_cast<std::uint64_t>(end);
  char buf[BUFFER_SIZE];
  while (start > 0) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(start, sizeof buf));
    ssize_t got = ::pread(fd, buf, n, static_cast<off_t>(start - n));
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(n)) throw util::IoError("cannot read", path, got < 0 ? errno : EIO);
    std::string_view chunk(buf, n);
    std::size_t cut = chunk.find_last_of("\r\n");
    if (cut != std::string_view::npos) {
      tail.insert(0, chunk.substr(cut + 1));
      start -= n - cut - 1;
      break;
    }
    tail.insert(0, chunk);
    start -= n;
  }
  if (tail.empty()) return std::nullopt;
  return UnfinishedLine{start, std::move(tail)};
}

void end_unfinished_line(const std::filesystem::path& path, std::string_view line_end) {
  Closer file{open_file(path, O_WRONLY | O_APPEND)};
  write_all(file.fd, line_end, path);
  sync_fd(file.fd, path);
}

void move_unfinished_line(const std::filesystem::path& path, const UnfinishedLine& line,
                          const std::filesystem::path& torn, std::string_view line_end) {
  {
    Closer kept{open_file(torn, O_WRONLY | O_APPEND | O_CREAT)};
    write_all(kept.fd, line.bytes + std::string(line_end), torn);
    sync_fd(kept.fd, torn);
  }
  Closer file{open_file(path, O_WRONLY)};
  if (::ftruncate(file.fd, static_cast<off_t>(line.start)) != 0) throw util::IoError("cannot write", path, errno);
  sync_fd(file.fd, path);
}

LineReader::LineReader(const std::filesystem::path& path, std::uint64_t start)
    : path_(path), offset_(start) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw util::IoError("cannot open", path, errno);
  if (start > 0 && ::lseek(fd_, static_cast<off_t>(start), SEEK_SET) < 0) {
    int err = errno;
    ::close(fd_);
    throw util::IoError("cannot read", path, err);
  }
  buf_.reserve(BUFFER_SIZE);
}

LineReader::~LineReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool LineReader::fill() {
  if (eof_) return false;
  // Keep the unread tail, then read more behind it.
  buf_.erase(0, pos_);
  pos_ = 0;
  std::size_t old = buf_.size();
  buf_.resize(old + BUFFER_SIZE);
  ssize_t n;
  do {
    n = ::read(fd_, buf_.data() + old, BUFFER_SIZE);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    buf_.resize(old);
    throw util::IoError("cannot read", path_, errno);
  }
  buf_.resize(old + static_cast<std::size_t>(n));
  if (n == 0) eof_ = true;
  return n > 0;
}

bool LineReader::next(std::string& line) {
  raw_.clear();
  while (true) {
    std::string_view view(buf_.data() + pos_, buf_.size() - pos_);
    std::size_t end = find_line_end(view);
    if (end == std::string_view::npos) {
      // No line end in the buffer: keep what there is and read on, so a
      // long line never needs more than itself in memory.
      raw_.append(view);
      offset_ += view.size();
      pos_ = buf_.size();
      if (!fill()) {
        if (raw_.empty()) return false;
        break;
      }
      continue;
    }
    raw_.append(view.substr(0, end));
    std::size_t ending = 1;
    if (view[end] == '\r') {
      if (end + 1 == view.size()) {
        // CR at the end of the buffer: the LF of a CR LF may follow.
        offset_ += end + 1;
        pos_ += end + 1;
        if (fill() && buf_[pos_] == '\n') {
          ++pos_;
          ++offset_;
        }
        break;
      }
      if (view[end + 1] == '\n') ending = 2;
    }
    pos_ += end + ending;
    offset_ += end + ending;
    break;
  }
  if (is_ascii(raw_) || util::is_valid_utf8(raw_)) {
    line.swap(raw_);
  } else {
    line = util::decode_utf8_escaped(raw_);
  }
  return true;
}

LineWriter::LineWriter(const std::filesystem::path& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) throw util::IoError("cannot create", path, errno);
  buf_.reserve(BUFFER_SIZE);
}

LineWriter::~LineWriter() {
  if (fd_ >= 0) ::close(fd_);
}

void LineWriter::flush_buffer() {
  std::size_t done = 0;
  while (done < buf_.size()) {
    ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw util::IoError("cannot write", path_, errno);
    }
    done += static_cast<std::size_t>(n);
  }
  buf_.clear();
}

void LineWriter::write_line(std::string_view line, std::string_view line_end) {
  if (fd_ < 0) throw util::IoError("cannot write", path_, EBADF);
  buf_.append(line).append(line_end);
  size_ += line.size() + line_end.size();
  if (buf_.size() >= BUFFER_SIZE) flush_buffer();
}

void LineWriter::close() {
  if (fd_ < 0) return;
  flush_buffer();
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throw util::IoError("cannot write", path_, errno);
}

void LineWriter::close_synced() {
  if (fd_ < 0) return;
  flush_buffer();
  if (::fsync(fd_) != 0) throw util::IoError("cannot flush", path_, errno);
  close();
}

}  // namespace forwarder
