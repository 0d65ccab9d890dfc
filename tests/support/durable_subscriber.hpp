#pragma once
// A subscriber with a persistent session (clean session off, fixed client
// ID, QoS 1) that reconnects by itself: with a broker that keeps its
// sessions across a restart, it receives every message published while it
// or the broker was away.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace testing_support {

class DurableSubscriber {
 public:
  /// Connects to the broker on 127.0.0.1:`port` and returns once the
  /// subscription to `topic` is acknowledged. Throws std::runtime_error when
  /// it cannot connect or gets no acknowledgement within 10 seconds.
  DurableSubscriber(int port, const std::string& topic, const std::string& client_id);
  ~DurableSubscriber();
  DurableSubscriber(const DurableSubscriber&) = delete;
  DurableSubscriber& operator=(const DurableSubscriber&) = delete;

  /// The payloads received so far, in arrival order.
  std::vector<std::string> payloads() const;

  /// Waits until `pred(payloads)` holds or `timeout` passes.
  template <class Pred>
  bool wait_until(Pred pred, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pred(payloads_); });
  }

  /// Waits until `count` payloads are in or `timeout` passes.
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout) {
    return wait_until([count](const std::vector<std::string>& p) { return p.size() >= count; }, timeout);
  }

 private:
  static void on_connect(mosquitto*, void* self, int rc);
  static void on_subscribe(mosquitto*, void* self, int mid, int count, const int* granted);
  static void on_message(mosquitto*, void* self, const mosquitto_message* message);

  mosquitto* mosq_ = nullptr;
  std::string topic_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool subscribed_ = false;
  std::vector<std::string> payloads_;
};

}  // namespace testing_support
