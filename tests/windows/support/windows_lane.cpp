/*
 * Support for the Windows program tests: it runs a program under Wine in a test's folder, builds
 * the settings text and listens on the broker for what was published. A Subscriber shares its
 * payloads and subscribed flag between libmosquitto's network thread and the test thread, so both
 * sides take the mutex.
 */
#include "windows/support/windows_lane.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

namespace windows_lane {

// Wine maps drive Z: to the Unix root by default, so "/tmp/a.exe" becomes "Z:\tmp\a.exe".
std::string windows_path(std::string unix_path) {
  for (char& c : unix_path)
    if (c == '/') c = '\\';
  return "Z:" + unix_path;
}

util::ProcessResult run(const char* program, const std::vector<std::string>& args,
                        const testing_support::TempDir& dir) {
  util::RunOptions options;
  options.cwd = dir.path();
  return util::run_process(windows_path(program), args, options);
}

std::string lf(std::string text) {
  std::string out;
  // Only a CR directly before an LF is dropped: "a\r\r\n" becomes "a\r\n", so a doubled CR still
  // shows.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

std::string env_or_fail(const char* name) {
  const char* v = std::getenv(name);
  // ADD_FAILURE marks the test failed but does not end it; the caller goes on with an empty
  // string.
  if (!v || !*v) ADD_FAILURE() << name << " is not set: run these tests through scripts/test-windows";
  return v ? v : "";
}

std::string settings(int port, const std::string& topic, const std::string& cert_file, const std::string& id) {
  return "client_id = " + id + "\r\nborker_host = 127.0.0.1\r\nborker_port = " + std::to_string(port) +
         "\r\ntopic = " + topic + "\r\nconection_user = \r\nconection_pw = \r\ncert_file = " + cert_file +
         "\r\nqos = 1\r\n";
}

Subscriber::Subscriber(int port, const std::string& topic) {
  mosquitto_lib_init();
  m_ = mosquitto_new(nullptr, true, this);
  mosquitto_message_callback_set(m_, [](mosquitto*, void* self, const mosquitto_message* msg) {
    auto* s = static_cast<Subscriber*>(self);
    std::lock_guard<std::mutex> lock(s->mutex_);
    // Copied by length, since libmosquitto frees the message after the callback.
    s->payloads_.emplace_back(static_cast<const char*>(msg->payload), static_cast<std::size_t>(msg->payloadlen));
  });
  mosquitto_subscribe_callback_set(m_, [](mosquitto*, void* self, int, int, const int*) {
    auto* s = static_cast<Subscriber*>(self);
    std::lock_guard<std::mutex> lock(s->mutex_);
    s->subscribed_ = true;
  });
  EXPECT_EQ(mosquitto_connect(m_, "127.0.0.1", port, 30), MOSQ_ERR_SUCCESS);
  EXPECT_EQ(mosquitto_subscribe(m_, nullptr, topic.c_str(), 1), MOSQ_ERR_SUCCESS);
  EXPECT_EQ(mosquitto_loop_start(m_), MOSQ_ERR_SUCCESS);
  // Returning only after the acknowledgement keeps a test from publishing before the broker knows
  // the subscription.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (subscribed_) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "the broker on port " << port << " did not acknowledge the subscription to " << topic;
}

Subscriber::~Subscriber() {
  mosquitto_disconnect(m_);
  // Without force, this joins the network thread, which ends because of the disconnect above; only
  // then may the client go.
  mosquitto_loop_stop(m_, false);
  mosquitto_destroy(m_);
}

std::vector<std::string> Subscriber::wait_for(std::size_t count, std::chrono::seconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (true) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // On timeout the result holds fewer than `count` payloads, so callers check its size.
      if (payloads_.size() >= count || std::chrono::steady_clock::now() >= until) return payloads_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace windows_lane
