#pragma once
// Which publications the broker has confirmed. The main thread records each
// publication with the file positions just past its line; the client's
// network loop reports completions. What counts is the longest prefix of
// rows that are all confirmed: only those may leave the work queue.
//
// A broker that starts a new session at a reconnect (always with a clean
// session; with a persistent one when it lost it, for example in a restart)
// forgets the QoS 2 handshakes that the drop cut short, yet answers the
// client's repeated PUBREL with a PUBCOMP. With `doubt_lost_sessions`, the
// completion of a row handed over before such a reconnect therefore proves
// nothing: the tracker asks for the row to be published again instead.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace forwarder {

/// The confirmed prefix of a run's rows.
struct Confirmed {
  std::uint64_t rows = 0;          ///< rows in the prefix
  std::uint64_t queue_offset = 0;  ///< work queue bytes up to the end of its last line
  std::uint64_t temp_offset = 0;   ///< temp file bytes up to the end of its last line
};

/// A row to publish again, with a new message id (see DeliveryTracker::resent).
struct Resend {
  std::uint64_t seq = 0;  ///< the row's place among the recorded ones
  std::string payload;
};

class DeliveryTracker {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  /// `doubt_lost_sessions`: keep each open row's payload, and do not take
  /// a completion as proof for a row handed over before a reconnect that
  /// began a new session (used at QoS 2).
  explicit DeliveryTracker(bool doubt_lost_sessions = false) : doubt_(doubt_lost_sessions) {}

  /// Connections lost so far; read it before handing a row to the client
  /// and pass it to add().
  std::uint64_t connection() const;

  /// Records a publication with message id `mid`, whose line ends at byte
  /// `queue_offset` of the work queue and byte `temp_offset` of the temp
  /// file, handed over while connection() was `connection`. A completion
  /// that arrived before the record counts, unless a new session began
  /// after the row was handed over: the row then stays open.
  void add(int mid, std::uint64_t queue_offset, std::uint64_t temp_offset, std::size_t bytes = 0,
           std::uint64_t connection = 0, std::string_view payload = {});

  /// Records a row that needs no acknowledgement (a line that was set
  /// aside), settled at once: the prefix passes it once the rows before it
  /// are confirmed.
  void add_settled(std::uint64_t queue_offset, std::uint64_t temp_offset);

  /// Called from the network loop when publication `mid` is complete.
  /// Returns the row to publish again when the completion proves nothing
  /// (see above); the row then stays open until resent() gives it a new id.
  std::optional<Resend> complete(int mid);

  /// The row `seq` was published again with message id `mid` while
  /// connection() was `connection`. Called from the network loop.
  void resent(std::uint64_t seq, int mid, std::uint64_t connection);

  /// Called from the network loop when the connection is lost.
  void connection_lost();
  /// Called from the network loop when it has connected again;
  /// `session_present` as the broker's acknowledgement says.
  void reconnected(bool session_present);

  /// Returns at once while fewer than `limit` rows stand behind the
  /// confirmed prefix (open ones and complete ones behind an open one),
  /// and their payload `bytes` stay below `byte_limit`, which bounds the
  /// message ids in use and the memory of the client's queue and of the
  /// tracker; otherwise waits until both are below their limit again (the
  /// first completion that frees room ends the wait), or until
  /// stop_waiting(). False when the prefix did not grow for
  /// `stall` while waiting. While it waits, `meanwhile` (when given) runs
  /// after every few milliseconds without the awaited change, without the
  /// tracker's lock.
  bool wait_for_room(std::size_t limit, std::chrono::nanoseconds stall,
                     std::size_t byte_limit = static_cast<std::size_t>(-1),
                     const std::function<void()>& meanwhile = {});

  /// Waits until every recorded publication is complete, at most until
  /// `deadline`. True when all are complete. `meanwhile` as above.
  bool wait_all(Deadline deadline, const std::function<void()>& meanwhile = {});

  /// Ends a wait for room now and every later one at once (from any thread).
  void stop_waiting();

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
    std::uint64_t connection;  // connection() when it was handed over
    std::string payload;       // kept with doubt_ only
  };
  void advance();
  // True when the broker may have forgotten the row's handshake.
  bool doubtful(const Row& row) const { return doubt_ && row.connection < session_lost_at_; }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Row> rows_;         // rows after the confirmed prefix, oldest first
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
  bool stop_waiting_ = false;
  const bool doubt_;
  std::atomic<std::uint64_t> lost_{0};  // connections lost
  // Rows handed over while connection() was below this may have lost their
  // handshake with the session.
  std::uint64_t session_lost_at_ = 0;
  // A waiter for room wants to hear once fewer rows and bytes than these
  // stand behind the prefix.
  std::size_t room_rows_ = 0;
  std::size_t room_bytes_ = 0;
};

}  // namespace forwarder
