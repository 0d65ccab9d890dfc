#pragma once
// The rows of the work queue, read and turned into payloads on a thread of
// their own, so that the sending loop only publishes. Rows arrive in queue
// order, in batches that go back to the reader once used; a few batches
// bound the memory whatever the length of the queue. A failure of the
// reader (of the queue file or of a row's payload) arrives in its place in
// the order of the rows.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "forwarder/payload.hpp"
#include "forwarder/queue_files.hpp"

namespace forwarder {

/// One work queue row ready to send.
struct ReadyRow {
  std::string_view tag;        ///< the row's tag
  std::string_view stripped;   ///< the stripped line (what the temp file holds)
  std::string_view payload;    ///< the message payload
  std::uint64_t queue_offset;  ///< work queue bytes up to the end of its line
  /// Set when the payload could not be made for another reason than the
  /// row itself: the sending stops here.
  std::exception_ptr error;
  /// A line that cannot be sent (no separator, or it more than once; a JSON
  /// row that does not parse or gives no payload): it goes to the file of
  /// torn lines and the rows after it go on. `stripped` is its text,
  /// `why` the reason and `line_number` its line in the file.
  bool set_aside = false;
  std::string_view why;
  std::uint64_t line_number = 0;
};

class RowSource {
 public:
  /// Opens `path` (throws util::IoError as LineReader does) and starts
  /// reading; `filter` makes the payloads and is used by the reader only.
  RowSource(const std::filesystem::path& path, PayloadFilter& filter);
  /// Stops the reader, also halfway through the queue.
  ~RowSource();
  RowSource(const RowSource&) = delete;
  RowSource& operator=(const RowSource&) = delete;

  /// The next row; false at the end of the queue. Blank lines are left
  /// out; a line that two appends joined (split_joined_line) gives its
  /// pieces in order. The views stay valid until the next call.
  /// Rethrows a failure to read the queue file at its place.
  bool next(ReadyRow& row);

 private:
  struct Batch {
    std::string text;  // tags, lines and payloads of the rows, back to back
    struct Row {
      std::size_t tag, tag_len, line, line_len, payload, payload_len;
      std::uint64_t queue_offset;
      std::exception_ptr error;
      bool set_aside;
      std::uint64_t line_number;
    };
    std::vector<Row> rows;
    std::exception_ptr failure;  // after the rows: reading stopped here
    bool last = false;           // no batch follows
    void clear() {
      text.clear();
      rows.clear();
      failure = nullptr;
      last = false;
    }
  };

  void read_all();
  // Adds the row of the queue line `piece` (stripped) to `batch`; false
  // when the sending must stop after it.
  bool add_row(Batch& batch, std::string_view piece, std::uint64_t queue_offset);
  // Waits for a batch in `from`, moves it out; null once stopping.
  std::unique_ptr<Batch> take(std::deque<std::unique_ptr<Batch>>& from);

  std::filesystem::path path_;
  LineReader reader_;
  PayloadFilter& filter_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Batch>> free_;  // for the reader to fill
  std::deque<std::unique_ptr<Batch>> full_;  // for the sender, oldest first
  bool stopping_ = false;
  std::unique_ptr<Batch> current_;  // the sender's batch
  std::size_t next_row_ = 0;
  std::thread thread_;
};

}  // namespace forwarder
