#pragma once
// A request from outside the run (SIGTERM, SIGINT) to stop. While rows go
// out it ends the sending as a failure would: no further row is published,
// the hold waits for the acknowledgements of those in flight and the
// confirmed rows leave the queue. Before the sending nothing is written yet
// and the process may simply end; after it the run is finishing anyway and
// the request changes nothing. Lock-free, so that a signal handler can make
// the request; the run notices it between rows and within its waits.

#include <atomic>

namespace forwarder {

class StopRequest {
 public:
  /// Where the run is when a request comes.
  enum class Phase : int { before_sending, sending, after_sending };

  /// Records the request (async-signal-safe) and returns the phase in which
  /// it came. Only the first request of the sending counts.
  Phase request(int signal);

  /// The signal that stopped the sending; 0 when none did.
  int signal() const { return signal_.load(); }

  /// The run entered `phase`.
  void enter(Phase phase) { phase_.store(static_cast<int>(phase)); }

 private:
  std::atomic<int> phase_{static_cast<int>(Phase::before_sending)};
  std::atomic<int> signal_{0};
};

}  // namespace forwarder
