/*
 * Records, of the signals that come while rows are being sent, only the first, by exchanging it
 * against 0.
 */
#include "forwarder/stop_request.hpp"

namespace forwarder {

static_assert(std::atomic<int>::is_always_lock_free, "a signal handler makes the request");

StopRequest::Phase StopRequest::request(int signal) {
  const auto phase = static_cast<Phase>(phase_.load());
  if (phase == Phase::sending) {
    int none = 0;
    signal_.compare_exchange_strong(none, signal);
  }
  return phase;
}

}  // namespace forwarder
