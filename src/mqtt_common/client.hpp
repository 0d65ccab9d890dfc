#pragma once
// An MQTT client handle over libmosquitto; connect() makes one.

#include <mosquitto.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace mqtt_common {

/// An MQTT client whose connection the broker accepted. Owns the
/// libmosquitto handle: destroying it stops a running network loop and
/// releases the handle (without a disconnect unless disconnect() was
/// called). Movable, not copyable.
///
/// Handlers are called from the network loop: from the background thread
/// after loop_start(), or from the caller's thread inside loop(). Set them
/// before loop_start().
class Client {
 public:
  struct State;

  using MessageHandler = std::function<void(const mosquitto_message&)>;
  /// Called with the message id when a publication is complete (QoS 0: sent;
  /// QoS 1: PUBACK; QoS 2: PUBCOMP).
  using PublishHandler = std::function<void(int mid)>;
  /// Called with the CONNACK return code of a reconnection made by the
  /// background loop and whether the broker kept the session (the
  /// acknowledgement's session-present flag).
  using ConnectHandler = std::function<void(int rc, bool session_present)>;
  /// Called with the reason (0 after disconnect(), otherwise a MOSQ_ERR_*
  /// code) when the connection ends.
  using DisconnectHandler = std::function<void(int reason)>;

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  /// Made by connect() from the internal client state.
  explicit Client(std::unique_ptr<State> state);

  void set_message_handler(MessageHandler handler);
  void set_publish_handler(PublishHandler handler);
  void set_connect_handler(ConnectHandler handler);
  void set_disconnect_handler(DisconnectHandler handler);

  /// At most `count` QoS 1 and 2 publications in flight at once (libmosquitto
  /// queues the rest); 0 for no limit.
  void set_max_inflight(unsigned count);
  /// Ends the client's log, which serves only connect(): unset, it no
  /// longer formats a line for every packet.
  void stop_log();

  /// Starts the background network loop thread (which also reconnects after
  /// a lost connection). Throws MqttError / MqttIoError.
  void loop_start();
  /// Stops the background loop, without a disconnect: the thread is ended
  /// at once. Does nothing when no loop runs.
  void loop_stop();
  bool loop_running() const;

  /// One network-loop call in the caller's thread (only while no background
  /// loop runs); returns the MOSQ_ERR_* code.
  int loop(int wait_ms);

  /// Queues a publication of `payload` on `topic`; returns the MOSQ_ERR_*
  /// code of libmosquitto and, on success, the message id in `*mid`.
  int publish(const std::string& topic, std::string_view payload, int qos, bool retain = false, int* mid = nullptr);

  /// Subscribes to `topic`. Throws MqttIoError / MqttError on failure.
  void subscribe(std::string_view topic, int qos);

  /// Sends the DISCONNECT and closes the connection; returns the MOSQ_ERR_*
  /// code (NO_CONN when the connection was already gone).
  int disconnect();

 private:
  std::unique_ptr<State> state_;
};

}  // namespace mqtt_common
