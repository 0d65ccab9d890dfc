#pragma once
// One forwarding run: connect to the broker, publish every work queue line
// as one message (paced by the rate limit), report the rows per tag and the
// throughput, wait for the broker's acknowledgements, disconnect and rotate
// the queue files.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "forwarder/pacing.hpp"
#include "forwarder/stop_request.hpp"
#include "mqtt_common/connect.hpp"
#include "trend_common/platform.hpp"
#include "trend_common/run_lock.hpp"

namespace forwarder {

/// Pads `text` with spaces to narrow width `width` (full-width characters
/// count two columns); never cuts.
std::string adj_mix(std::string_view text, std::size_t width);

/// Longest wait for the acknowledgements after sending, by QoS: 0.5, 5 and
/// 10 seconds. It ends early once every publication is complete.
std::chrono::milliseconds hold_time(int qos);

struct RunOptions {
  /// The install folder, which holds the settings, items and queue files;
  /// empty for the working folder (file names then appear as they are).
  std::filesystem::path folder;
  /// Line end of the lines that the run writes.
  const trend::Platform* platform = &trend::CURRENT_PLATFORM;
  /// Most rows that may stand behind the confirmed prefix. Message ids are
  /// 16 bits wide, so this must stay well below 65,535. At QoS 2 no more
  /// than `max_inflight`.
  std::size_t max_open = 4000;
  /// Most QoS 1 and 2 publications that the client has on the wire at once
  /// (it queues the rest). A broker takes only so many QoS 2 messages of
  /// one client at once (20 by default) and, speaking MQTT 3.1.1, cannot
  /// refuse the excess: it acknowledges it with PUBREC and drops it, and a
  /// broker that closes the connection instead makes the client reconnect
  /// over and over. 20 is the broker's default and the library's.
  unsigned max_inflight = 20;
  /// Most payload bytes of those rows: bounds the client's queue, so that
  /// memory does not grow with the work queue.
  std::size_t max_open_bytes = 1'000'000;
  /// Sending stops (as a network failure) when no acknowledgement came for
  /// this long while the limit above was reached.
  std::chrono::nanoseconds stall = std::chrono::seconds(60);
  mqtt_common::ConnectOptions connect;
  Clock clock = system_clock();
  /// Requests from outside to stop (SIGTERM, SIGINT); none when null.
  StopRequest* stop = nullptr;
  /// The run lock that a picker handed down (the value of
  /// trend::RUN_LOCK_ENV); without it the run waits for the lock.
  std::optional<std::string> inherited_lock;
  /// Longest wait for the run lock.
  std::chrono::milliseconds lock_wait = trend::RUN_LOCK_WAIT;
};

/// The whole run in `options.folder`, inside the folder's run lock (the
/// inherited one, or else the lock after waiting for it; throws
/// trend::Exit{trend::BUSY_STATUS} when the wait is over), reporting on
/// `out` and `err`.
/// Returns 0 when the run ends through its own handling: also after
/// "Error in connecting mqtt" (a connection, network or queue file failure)
/// and after the "=== Uncaught exception!" block (any other failure while
/// sending). Throws, before anything is printed or connected, for an
/// unreadable items file or a missing or invalid settings file, and throws
/// util::IoError when the rotation fails; the caller ends with status 1.
/// Returns 128 + the signal number when a stop request ended the sending
/// (which otherwise goes as after a failure while sending, without
/// "Error in connecting mqtt").
///
/// A row counts as sent only when the client accepted it and (at QoS 1 and
/// 2) the broker acknowledged it, or (at QoS 0) it was written to the
/// connection, before the disconnect. The temp file gets the line of each
/// such row in the longest prefix of them as soon as the prefix grows, and
/// no other line, so that the next run knows what a run that ended early
/// had confirmed. Only that prefix leaves the work queue; when rows stay
/// behind, a line on `err` says so. A row goes out only once the room for
/// its line in the temp file is set aside (where the file system can).
int run(const RunOptions& options, std::ostream& out, std::ostream& err);

}  // namespace forwarder
