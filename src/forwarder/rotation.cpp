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
  util::sync_file(temp);

  {
    LineReader rest(work, confirmed.queue_offset);
    LineWriter out(last);
    std::string line;
    while (rest.next(line)) out.write_line(util::strip_unicode(line), platform.line_end);
    out.close_synced();
  }

  // Each new name reaches the disk before the next rename builds on it.
  rename_over(last, work);
  util::sync_folder(folder);
  rename_over(temp, last);
  util::sync_folder(folder);
}

}  // namespace forwarder
