/*
 * Runs a libmosquitto client whose network thread calls the static callbacks while the test's
 * thread waits for what they store. The constructor connects and starts that thread; on_connect
 * then subscribes, on_subscribe sets the flag the constructor waits for, and on_message appends
 * payloads. The mutex guards the flag and the payloads, and the condition variable reports each
 * change.
 */
#include "support/durable_subscriber.hpp"

#include <mosquitto.h>

#include <stdexcept>

namespace testing_support {

DurableSubscriber::DurableSubscriber(int port, const std::string& topic, const std::string& client_id) : topic_(topic) {
  mosquitto_lib_init();
  mosq_ = mosquitto_new(client_id.c_str(), false, this);
  if (!mosq_) throw std::runtime_error("mosquitto_new failed");
  // The callbacks are in place before the network thread starts, so no acknowledgement can be
  // missed.
  mosquitto_connect_callback_set(mosq_, &DurableSubscriber::on_connect);
  mosquitto_message_callback_set(mosq_, &DurableSubscriber::on_message);
  mosquitto_subscribe_callback_set(mosq_, &DurableSubscriber::on_subscribe);
  mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
  if (mosquitto_connect(mosq_, "127.0.0.1", port, 10) != MOSQ_ERR_SUCCESS ||
      mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) {
    mosquitto_destroy(mosq_);
    throw std::runtime_error("durable subscriber cannot connect to port " + std::to_string(port));
  }
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return subscribed_; }))
    throw std::runtime_error("durable subscriber got no subscription acknowledgement");
}

DurableSubscriber::~DurableSubscriber() {
  // Disconnecting first lets the network thread end by itself; loop_stop without force then joins
  // it, so no callback runs on a destroyed client.
  mosquitto_disconnect(mosq_);
  mosquitto_loop_stop(mosq_, false);
  mosquitto_destroy(mosq_);
}

std::vector<std::string> DurableSubscriber::payloads() const {
  std::lock_guard lock(mutex_);
  return payloads_;
}

void DurableSubscriber::on_connect(mosquitto* mosq, void* self, int rc) {
  auto* s = static_cast<DurableSubscriber*>(self);
  if (rc != 0) return;
  // The persistent session keeps the subscription; subscribing again on
  // every connection is harmless and covers a broker that lost it.
  mosquitto_subscribe(mosq, nullptr, s->topic_.c_str(), 1);
}

void DurableSubscriber::on_subscribe(mosquitto*, void* self, int, int, const int*) {
  auto* s = static_cast<DurableSubscriber*>(self);
  std::lock_guard lock(s->mutex_);
  s->subscribed_ = true;
  s->changed_.notify_all();
}

void DurableSubscriber::on_message(mosquitto*, void* self, const mosquitto_message* message) {
  auto* s = static_cast<DurableSubscriber*>(self);
  std::lock_guard lock(s->mutex_);
  // The library frees the message after the callback, so the bytes are copied, by length because a
  // payload may hold zero bytes.
  s->payloads_.emplace_back(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
  s->changed_.notify_all();
}

}  // namespace testing_support
