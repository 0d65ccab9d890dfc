#include "forwarder/stop_request.hpp"

namespace forwarder {

StopRequest::Phase StopRequest::request(int signal) {
  std::function<void()> wake;
  Phase phase;
  {
    std::lock_guard lock(mutex_);
    phase = phase_;
    if (phase_ == Phase::sending && signal_ == 0) {
      signal_ = signal;
      wake = wake_;
    }
  }
  if (wake) wake();
  return phase;
}

int StopRequest::signal() const {
  std::lock_guard lock(mutex_);
  return signal_;
}

void StopRequest::enter(Phase phase, std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  phase_ = phase;
  wake_ = phase == Phase::sending ? std::move(wake) : std::function<void()>();
}

}  // namespace forwarder
