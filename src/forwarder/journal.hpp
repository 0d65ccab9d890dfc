#pragma once
// The temp file of a run as its journal: it holds the lines of the rows
// that the broker confirmed, in queue order, and no other line, whenever
// the run may end. Each row goes through it in three steps: its line's room
// is set aside before the row goes out (reserve), its line waits once the
// row is handed over (pending), and it is written once the row belongs to
// the confirmed prefix (record). The first failed write ends the writing
// for good; the run reads it from error().

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "forwarder/delivery.hpp"
#include "forwarder/queue_files.hpp"
#include "util/file.hpp"

namespace forwarder {

class Journal {
 public:
  /// Creates the temp file `path`, or empties it. Lines end with
  /// `line_end`. Throws util::IoError.
  Journal(const std::filesystem::path& path, std::string_view line_end);
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  /// Sets aside the room for the line of the row `stripped` (the stripped
  /// queue line) where the file system can, so that a row goes out only
  /// when its record can be kept. Throws util::IoError ("No space left on
  /// device" for a full disk).
  void reserve(std::string_view stripped);
  /// The row reserved last was handed to the client: its line waits for
  /// the confirmation. Returns end().
  std::uint64_t pending();
  /// Bytes of the lines of every row reserved and handed over so far: where
  /// the next row's line starts in the temp file.
  std::uint64_t end() const { return end_; }

  /// Writes the lines of the rows confirmed since the last record, which
  /// head the pending ones. False once a write failed; nothing is written
  /// after the first failure.
  bool record(const Confirmed& confirmed);
  /// record() of what `tracker` has confirmed, at most every few
  /// milliseconds while rows go out (a write per row would cost more than
  /// the publication). Throws the first write failure.
  void record_now_and_then(const DeliveryTracker& tracker);
  /// What the temp file holds: the confirmed rows written so far.
  const Confirmed& recorded() const { return recorded_; }

  /// Throws the first write failure, if any.
  void check() const;
  /// The first write or close failure.
  const std::optional<util::IoError>& error() const { return error_; }

  /// Writes out what is buffered and closes the file, giving back the room
  /// set aside beyond its end. A failure is kept as error() unless one came
  /// before.
  void close();

 private:
  LineWriter file_;
  std::string line_end_;
  std::string line_;        // the line of the row reserved last
  std::uint64_t end_ = 0;   // see end()
  std::string unrecorded_;  // pending lines, from unrecorded_from_ on
  std::size_t unrecorded_from_ = 0;
  Confirmed recorded_;
  std::optional<util::IoError> error_;
  std::chrono::steady_clock::time_point recorded_at_ = std::chrono::steady_clock::now();
};

}  // namespace forwarder
