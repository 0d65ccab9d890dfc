#pragma once
// The work queue and its companion files, read and written one line at a
// time so that the queue may grow without bound between runs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trend_common/platform.hpp"
#include "util/file.hpp"

namespace forwarder {

/// The work queue file: one line per record to send.
inline constexpr const char* DATA_FILE = trend::QUEUE_FILE;
/// The lines sent so far in the current run.
inline constexpr const char* TEMP_DATA = "mqtt_temp.json";
/// The lines sent in the last run that sent any.
inline constexpr const char* LAST_SENT = "mqtt_last_sent";
/// The new work queue that a rotation writes before it takes the queue's
/// place; left behind only by a rotation that a crash cut short.
inline constexpr const char* NEXT_QUEUE = "mqtt_work_next.json";
using trend::ITEMS_CONF;
/// Unfinished last lines of the work queue that held no whole row.
inline constexpr const char* TORN_LINES = "mqtt_torn_lines";

using trend::QUEUE_SEP;

/// A work queue line split into its two fields (views into the line).
struct QueueEntry {
  std::string_view tag;
  std::string_view json;
};

/// Strips Unicode white space from `line` and splits it at QUEUE_SEP; empty
/// unless that gives exactly two pieces. `stripped` receives the stripped
/// line (what the temp and last-sent files hold).
std::optional<QueueEntry> split_queue_line(std::string_view line, std::string_view* stripped = nullptr);

/// The tag that a JSON row names first, as the picker writes it:
/// {"Tag":"..." with the JSON escapes decoded. Empty for any other text.
std::optional<std::string> leading_tag(std::string_view json);

/// The queue lines that the stripped line `stripped` was made of. An append
/// that did not finish (no line end: a power cut, a full disk) runs into
/// the next append, which starts with its tag. Each JSON row names its tag
/// first, so wherever the text before a JSON row's separator ends with that
/// row's tag and is longer than it, the line is cut before the tag: the
/// pieces come back in order, the last ones whole queue lines, the first the
/// unfinished one. Any other line comes back whole, as the only piece.
std::vector<std::string> split_joined_line(std::string_view stripped);

/// The last line of a file when no line end follows it: an append that
/// did not finish (a full disk, a writer killed halfway).
struct UnfinishedLine {
  std::uint64_t start = 0;  ///< its first byte's offset
  std::string bytes;        ///< its raw bytes
};

/// The unfinished last line of `path`; none when the file is missing or
/// empty or ends with a line end. Throws util::IoError.
std::optional<UnfinishedLine> unfinished_last_line(const std::filesystem::path& path);

/// Ends the unfinished last line of `path` with `line_end` and flushes the
/// file to disk. Throws util::IoError.
void end_unfinished_line(const std::filesystem::path& path, std::string_view line_end);

/// Moves the unfinished last line `line` of `path` to the end of `torn`
/// (created when missing) with `line_end`, flushed to disk, and only then
/// cuts it off `path`. Throws util::IoError.
void move_unfinished_line(const std::filesystem::path& path, const UnfinishedLine& line,
                          const std::filesystem::path& torn, std::string_view line_end);

/// Reads a text file line by line with a fixed-size buffer. Lines end at
/// LF, CR LF or a lone CR (also when the CR LF pair straddles two reads); a
/// final line end starts no empty line. Bytes that are not valid UTF-8
/// become "\xhh" escapes.
class LineReader {
 public:
  /// Opens `path` and starts reading at byte `start`. Throws util::IoError.
  explicit LineReader(const std::filesystem::path& path, std::uint64_t start = 0);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  /// The next line, without its line end, in `line`; false at the end of
  /// the file. Throws util::IoError on a read failure.
  bool next(std::string& line);

  /// Byte offset in the file just past the line (and its line end) that
  /// next() returned last.
  std::uint64_t offset() const { return offset_; }
  /// Lines that next() returned so far: the number of the last one, counted
  /// from 1 at `start`.
  std::uint64_t line_number() const { return lines_; }

 private:
  bool fill();

  util::File file_;
  std::string buf_;
  std::size_t pos_ = 0;
  bool eof_ = false;
  std::uint64_t offset_ = 0;
  std::uint64_t lines_ = 0;
  std::string raw_;
};

/// Writes lines to a file through a buffer and keeps the byte count.
class LineWriter {
 public:
  /// Creates `path` or truncates it. Throws util::IoError.
  explicit LineWriter(const std::filesystem::path& path);
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  /// Appends `line` and `line_end`. Throws util::IoError.
  void write_line(std::string_view line, std::string_view line_end);
  /// Appends `text` and writes the buffer out at once. Throws util::IoError.
  void write_now(std::string_view text);
  /// Bytes written so far (buffered ones included).
  std::uint64_t size() const { return size_; }
  /// Sets disk space aside so that the file can grow to `end` bytes
  /// without a write failing for lack of room; it sets aside more than
  /// asked, so that most calls do nothing. Where the file system cannot
  /// set space aside, does nothing. Throws util::IoError ("No space left
  /// on device" when the disk is full).
  void reserve_to(std::uint64_t end);
  /// Writes the buffer out, flushes the file to disk (fsync) and closes it.
  /// Throws util::IoError.
  void close_synced();
  /// Writes the buffer out and closes the file, giving back space set aside
  /// beyond its end. Throws util::IoError.
  void close();

 private:
  void flush_buffer();

  util::File file_;
  std::string buf_;
  std::uint64_t size_ = 0;
  std::uint64_t reserved_ = 0;  // the file may grow to this many bytes
  bool can_reserve_ = true;
};

}  // namespace forwarder
