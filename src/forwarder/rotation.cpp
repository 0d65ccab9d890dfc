#include "forwarder/rotation.hpp"

#include <cerrno>
#include <cstdio>

#include "forwarder/queue_files.hpp"
#include "util/file.hpp"
#include "util/text.hpp"

namespace forwarder {

void rotate_queue_files(const std::filesystem::path& folder, const Confirmed& confirmed,
                        const trend::Platform& platform) {
  const auto work = folder / DATA_FILE, temp = folder / TEMP_DATA, last = folder / LAST_SENT;

  {
    util::File sent = util::open_file(temp, util::OpenMode::write_existing);
    const std::uint64_t size = util::size_of(sent);
    if (size < confirmed.temp_offset) {
      // The temp file lacks lines that were sent: leave the queue as it is.
      throw util::IoError("cannot read", temp, EIO);
    }
    if (size > confirmed.temp_offset) util::truncate_to(sent, confirmed.temp_offset);
    util::flush_to_disk(sent);
    sent.close();
  }

  {
    LineReader rest(work, confirmed.queue_offset);
    LineWriter out(last);
    std::string line;
    while (rest.next(line)) out.write_line(util::strip_unicode(line), platform.line_end);
    out.close_synced();
  }

  // Each new name reaches the disk before the next rename builds on it.
  util::rename_over(last, work);
  util::sync_folder(folder);
  util::rename_over(temp, last);
  util::sync_folder(folder);
}

}  // namespace forwarder
