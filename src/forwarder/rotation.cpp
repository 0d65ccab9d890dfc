#include "forwarder/rotation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "forwarder/queue_files.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace forwarder {

namespace {

void sync_path(const std::filesystem::path& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) throw util::IoError("cannot open", path, errno);
  if (::fsync(fd) != 0 && errno != EINVAL) {
    int err = errno;
    ::close(fd);
    throw util::IoError("cannot flush", path, err);
  }
  ::close(fd);
}

void rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    throw util::IoError("cannot rename \"" + from.string() + "\" to", to, errno);
  }
}

}  // namespace

void rotate_queue_files(const std::filesystem::path& folder, const Confirmed& confirmed,
                        const trend::Platform& platform) {
  const auto work = folder / DATA_FILE, temp = folder / TEMP_DATA, last = folder / LAST_SENT;

  struct stat st {};
  if (::stat(temp.c_str(), &st) != 0) throw util::IoError("cannot open", temp, errno);
  if (static_cast<std::uint64_t>(st.st_size) < confirmed.temp_offset) {
    // The temp file lacks lines that were sent: leave the queue as it is.
    throw util::IoError("cannot read", temp, EIO);
  }
  if (static_cast<std::uint64_t>(st.st_size) > confirmed.temp_offset &&
      ::truncate(temp.c_str(), static_cast<off_t>(confirmed.temp_offset)) != 0) {
    throw util::IoError("cannot write", temp, errno);
  }
  sync_path(temp, O_WRONLY);

  {
    LineReader rest(work, confirmed.queue_offset);
    LineWriter out(last);
    std::string line;
    while (rest.next(line)) out.write_line(util::strip_unicode(line), platform.line_end);
    out.close_synced();
  }

  rename_over(last, work);
  rename_over(temp, last);
  sync_path(folder.empty() ? std::filesystem::path(".") : folder, O_RDONLY | O_DIRECTORY);
}

}  // namespace forwarder
