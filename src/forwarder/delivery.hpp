#pragma once
// Which publications the broker has confirmed. The main thread records each
// publication with the file positions just past its line; the client's
// network loop reports completions. What counts is the longest prefix of
// rows that are all confirmed: only those may leave the work queue.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace forwarder {

/// The confirmed prefix of a run's rows.
struct Confirmed {
  std::uint64_t rows = 0;          ///< rows in the prefix
  std::uint64_t queue_offset = 0;  ///< work queue bytes up to the end of its last line
  std::uint64_t temp_offset = 0;   ///< temp file bytes up to the end of its last line
};

class DeliveryTracker {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  /// Records a publication with message id `mid`, whose line ends at byte
  /// `queue_offset` of the work queue and byte `temp_offset` of the temp
  /// file. A completion that arrived before the record counts.
  void add(int mid, std::uint64_t queue_offset, std::uint64_t temp_offset, std::size_t bytes = 0);

  /// Called from the network loop when publication `mid` is complete.
  void complete(int mid);

  /// Returns at once while fewer than `limit` rows stand behind the
  /// confirmed prefix (open ones and complete ones behind an open one),
  /// and their payload `bytes` stay below `byte_limit`, which bounds the
  /// message ids in use and the memory of the client's queue and of the
  /// tracker; otherwise waits until at most half of either limit is used.
  /// False when the prefix did not grow for `stall` while waiting.
  bool wait_for_room(std::size_t limit, std::chrono::nanoseconds stall,
                     std::size_t byte_limit = static_cast<std::size_t>(-1));

  /// Waits until every recorded publication is complete, at most until
  /// `deadline`. True when all are complete.
  bool wait_all(Deadline deadline);

  /// Recorded publications not yet complete (gaps behind the prefix included).
  std::size_t open() const;
  /// Publications recorded so far.
  std::uint64_t recorded() const;
  Confirmed confirmed() const;

 private:
  struct Row {
    bool done;
    std::size_t bytes;
    std::uint64_t queue_offset, temp_offset;
  };
  void advance();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Row> rows_;  // rows after the confirmed prefix, oldest first
  std::uint64_t first_seq_ = 0;  // sequence number of rows_.front()
  std::uint64_t next_seq_ = 0;
  std::size_t open_ = 0;
  std::size_t bytes_ = 0;  // payload bytes of rows_
  // By message id (16 bits): the sequence number of the open row that holds
  // it, or NONE; and whether its completion came before its record.
  static constexpr std::uint64_t NONE = ~std::uint64_t{0};
  std::vector<std::uint64_t> by_mid_ = std::vector<std::uint64_t>(65536, NONE);
  std::vector<bool> early_ = std::vector<bool>(65536, false);
  Confirmed confirmed_;
  // A waiter for room wants to hear once this few rows stand behind the prefix.
  std::size_t wake_at_ = 0;
  std::size_t wake_at_bytes_ = 0;
};

}  // namespace forwarder
