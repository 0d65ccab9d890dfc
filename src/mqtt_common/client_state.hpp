#pragma once
// Internal: what a Client owns, shared by client.cpp and connect.cpp.

#include <memory>
#include <optional>
#include <string>

#include "mqtt_common/client.hpp"

namespace mqtt_common {

struct Client::State {
  mosquitto* mosq = nullptr;
  bool loop_running = false;
  /// True while connect() waits; the acknowledgement then goes to `ack`.
  bool connecting = true;
  /// The acknowledgement slot of connect().
  std::optional<int> ack;
  /// Set by the log callback when OpenSSL rejected the broker's certificate.
  bool cert_rejected = false;
  MessageHandler on_message;
  PublishHandler on_publish;
  ConnectHandler on_connect;
  DisconnectHandler on_disconnect;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();
};

/// mosquitto_lib_init for the process's lifetime, once.
struct LibInit {
  LibInit();
  ~LibInit();
};
void ensure_lib_init();

/// A new libmosquitto client with the callbacks of Client registered and
/// protocol MQTT 3.1.1. Throws MqttError.
std::unique_ptr<Client::State> new_client_state(const std::string& client_id, bool clean);

}  // namespace mqtt_common
