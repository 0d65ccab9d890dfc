#include "install.hpp"

#include <mosquitto.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "util/text.hpp"

namespace forwarder_e2e {

std::string json_row(int n, const std::string& tag) {
  return "{\"Tag\":\"" + tag + "\",\"MeasureTime\":\"2024-05-01T10:00:00+00:00\",\"Ident\":\"dev\\u00e9\",\"Seq\":" +
         std::to_string(n) + ",\"AccRMS_X\":0.0125,\"VelPeak_Z\":1.10,\"Temp\":25.0}";
}

std::string queue_line(const std::string& tag, const std::string& row) { return tag + "\a;\a" + row + "\n"; }

void Install::settings(int port, const std::string& more) const {
  write("mqtt_forwarder.conf", "client_id = fwd_e2e_" + std::to_string(::getpid()) +
                                   "\nborker_host = 127.0.0.1\nborker_port = " + std::to_string(port) +
                                   "\ntopic = " + TOPIC + "\nconection_user =\nconection_pw =\ncert_file =\n" + more);
}

void Install::write(const std::string& name, const std::string& bytes) const {
  testing_support::write_bytes(dir / name, bytes);
}

std::string Install::read(const std::string& name) const { return testing_support::read_bytes(dir / name); }

bool Install::exists(const std::string& name) const { return std::filesystem::exists(dir / name); }

util::ProcessResult Install::run() const {
  util::RunOptions opts;
  opts.cwd = dir.path();
  return util::run_process(MQTT_FORWARDER_BIN, {}, opts);
}

std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  for (auto piece : util::split_all(out, "\n")) lines.emplace_back(piece);
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string connected_line(int port) {
  return "## Connecting to \"127.0.0.1:" + std::to_string(port) + "\"  <Connection Accepted.>";
}

struct DurableSubscriber::Impl {
  mosquitto* mosq = nullptr;
  std::string topic;
  std::mutex mutex;
  std::condition_variable changed;
  bool subscribed = false;
  std::vector<std::string> payloads;
};

namespace {

void on_connect(mosquitto* m, void* obj, int rc) {
  auto* impl = static_cast<DurableSubscriber::Impl*>(obj);
  if (rc == 0) mosquitto_subscribe(m, nullptr, impl->topic.c_str(), 1);
}

void on_subscribe(mosquitto*, void* obj, int, int, const int*) {
  auto* impl = static_cast<DurableSubscriber::Impl*>(obj);
  std::lock_guard lock(impl->mutex);
  impl->subscribed = true;
  impl->changed.notify_all();
}

void on_message(mosquitto*, void* obj, const mosquitto_message* m) {
  auto* impl = static_cast<DurableSubscriber::Impl*>(obj);
  std::lock_guard lock(impl->mutex);
  impl->payloads.emplace_back(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen));
  impl->changed.notify_all();
}

}  // namespace

DurableSubscriber::DurableSubscriber(int port, const std::string& topic, const std::string& client_id)
    : impl_(new Impl) {
  mosquitto_lib_init();
  impl_->topic = topic;
  impl_->mosq = mosquitto_new(client_id.c_str(), false, impl_);
  if (!impl_->mosq) throw std::runtime_error("mosquitto_new failed");
  mosquitto_connect_callback_set(impl_->mosq, on_connect);
  mosquitto_subscribe_callback_set(impl_->mosq, on_subscribe);
  mosquitto_message_callback_set(impl_->mosq, on_message);
  mosquitto_reconnect_delay_set(impl_->mosq, 1, 1, false);
  if (mosquitto_connect(impl_->mosq, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS ||
      mosquitto_loop_start(impl_->mosq) != MOSQ_ERR_SUCCESS) {
    throw std::runtime_error("durable subscriber cannot connect");
  }
  std::unique_lock lock(impl_->mutex);
  if (!impl_->changed.wait_for(lock, std::chrono::seconds(10), [&] { return impl_->subscribed; })) {
    throw std::runtime_error("durable subscriber got no subscription acknowledgement");
  }
}

DurableSubscriber::~DurableSubscriber() {
  mosquitto_disconnect(impl_->mosq);
  mosquitto_loop_stop(impl_->mosq, false);
  mosquitto_destroy(impl_->mosq);
  delete impl_;
}

bool DurableSubscriber::wait_for(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->payloads.size() >= count; });
}

std::vector<std::string> DurableSubscriber::payloads() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->payloads;
}

}  // namespace forwarder_e2e
