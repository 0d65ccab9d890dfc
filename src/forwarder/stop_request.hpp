#pragma once
// A request from outside the run (SIGTERM, SIGINT) to stop. While rows go
// out it ends the sending as a failure would: no further row is published,
// the hold waits for the acknowledgements of those in flight and the
// confirmed rows leave the queue. Before the sending, nothing is written
// yet and the process may simply end; after it, the run is finishing
// anyway and the request changes nothing.

#include <functional>
#include <mutex>

namespace forwarder {

class StopRequest {
 public:
  /// Where the run is when a request comes.
  enum class Phase { before_sending, sending, after_sending };

  /// Records the request (from any thread) and wakes the sending; returns
  /// the phase in which it came. Only the first request of the sending
  /// counts.
  Phase request(int signal);

  /// The signal that stopped the sending; 0 when none did.
  int signal() const;

  /// The run entered `phase`; during the sending `wake` is called (from
  /// the requesting thread) to end the run's waits.
  void enter(Phase phase, std::function<void()> wake = {});

 private:
  mutable std::mutex mutex_;
  Phase phase_ = Phase::before_sending;
  std::function<void()> wake_;
  int signal_ = 0;
};

}  // namespace forwarder
