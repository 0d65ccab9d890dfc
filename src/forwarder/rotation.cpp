#include "forwarder/rotation.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "forwarder/queue_files.hpp"
#include "util/file.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace forwarder {

namespace {

// The rows of the file `sent_name` that match, one by one, the queue entries at
// the head of the work queue (see confirmed_by_last_run).
std::optional<Confirmed> confirmed_in(const std::filesystem::path& folder, const char* sent_name,
                                      const std::function<bool(std::string_view)>& unsendable) {
  const auto work = folder / DATA_FILE, temp = folder / sent_name;
  const auto temp_state = util::file_state(temp);
  if (!temp_state || temp_state->kind != util::FileKind::regular || temp_state->size == 0) return std::nullopt;
  if (!util::file_state(work)) return std::nullopt;

  // Only lines with their line end count: the end of the last whole line.
  std::uint64_t whole = temp_state->size;
  {
    util::File file = util::open_file(temp, util::OpenMode::read);
    std::string tail(static_cast<std::size_t>(std::min<std::uint64_t>(whole, 64 * 1024)), '\0');
    util::seek_to(file, whole - tail.size());
    tail.resize(util::read_up_to(file, tail.data(), tail.size()));
    const std::size_t end = tail.find_last_of("\r\n");
    if (end == std::string::npos) {
      // No line end in the last 64 KiB: read from the start instead.
      whole = 0;
      util::seek_to(file, 0);
      char buf[65536];
      std::uint64_t at = 0;
      while (std::size_t n = util::read_up_to(file, buf, sizeof buf)) {
        for (std::size_t i = 0; i < n; ++i)
          if (buf[i] == '\n' || buf[i] == '\r') whole = at + i + 1;
        at += n;
      }
    } else {
      whole = whole - tail.size() + end + 1;
    }
  }
  if (whole == 0) return std::nullopt;

  LineReader sent(temp), queue(work);
  std::string sent_line, queue_line;
  std::vector<std::string> pieces;  // of the current queue line
  std::size_t next = 0;
  std::uint64_t start = 0;  // where the current queue line starts
  Confirmed found;
  while (sent.next(sent_line) && sent.offset() <= whole) {
    // The next queue line that can have gone out.
    std::string_view candidate;
    bool last = false;
    while (candidate.empty()) {
      if (next == pieces.size()) {
        start = queue.offset();
        if (!queue.next(queue_line)) return found.rows ? std::optional(found) : std::nullopt;
        std::string_view stripped;
        split_queue_line(queue_line, &stripped);
        pieces = stripped.empty() ? std::vector<std::string>() : split_joined_line(stripped);
        next = 0;
        continue;
      }
      const std::string& piece = pieces[next++];
      if (!split_queue_line(piece) || (unsendable && unsendable(piece))) continue;
      candidate = piece;
      last = next == pieces.size();
    }
    if (candidate != sent_line) break;
    found.rows += 1;
    // A joined line leaves the queue only with its last piece.
    found.queue_offset = last ? queue.offset() : start;
    found.temp_offset = sent.offset();
  }
  if (found.rows == 0) return std::nullopt;
  return found;
}

// Step 2: the queue's lines from `from` on, stripped, to NEXT_QUEUE.
void write_next_queue(const std::filesystem::path& folder, std::uint64_t from, const trend::Platform& platform) {
  LineReader rest(folder / DATA_FILE, from);
  LineWriter out(folder / NEXT_QUEUE);
  std::string line;
  while (rest.next(line)) out.write_line(util::strip_unicode(line), platform.line_end);
  out.close_synced();
}

// Step 4.
void replace_queue(const std::filesystem::path& folder) {
  util::rename_over(folder / NEXT_QUEUE, folder / DATA_FILE);
  util::sync_folder(folder);
}

}  // namespace

void rotate_queue_files(const std::filesystem::path& folder, const Confirmed& confirmed,
                        const trend::Platform& platform) {
  const auto temp = folder / TEMP_DATA;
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
  try {
    write_next_queue(folder, confirmed.queue_offset, platform);
    util::rename_over(temp, folder / LAST_SENT);
    util::sync_folder(folder);
  } catch (const util::IoError&) {
    // Before the temp file's rename the work queue is still the one that
    // counts: the new one goes.
    if (util::file_state(temp)) util::remove_file_quietly(folder / NEXT_QUEUE);
    throw;
  }
  replace_queue(folder);
}

std::optional<UnfinishedRotation> unfinished_rotation(const std::filesystem::path& folder,
                                                      const std::function<bool(std::string_view)>& unsendable) {
  const bool next = util::file_state(folder / NEXT_QUEUE).has_value();
  if (next && !util::file_state(folder / TEMP_DATA)) {
    if (std::optional<Confirmed> found = confirmed_in(folder, LAST_SENT, unsendable)) {
      return UnfinishedRotation{*found, true};
    }
    util::remove_file_quietly(folder / NEXT_QUEUE);
    return std::nullopt;
  }
  if (next) util::remove_file_quietly(folder / NEXT_QUEUE);
  if (std::optional<Confirmed> found = confirmed_by_last_run(folder, unsendable)) {
    return UnfinishedRotation{*found, false};
  }
  return std::nullopt;
}

void finish_rotation(const std::filesystem::path& folder, const UnfinishedRotation& rotation,
                     const trend::Platform& platform) {
  if (!rotation.sent_file_renamed) {
    rotate_queue_files(folder, rotation.confirmed, platform);
    return;
  }
  write_next_queue(folder, rotation.confirmed.queue_offset, platform);
  replace_queue(folder);
}

std::optional<Confirmed> confirmed_by_last_run(const std::filesystem::path& folder,
                                               const std::function<bool(std::string_view)>& unsendable) {
  return confirmed_in(folder, TEMP_DATA, unsendable);
}

}  // namespace forwarder
