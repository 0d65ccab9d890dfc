#pragma once
// The one way to reach the MQTT broker: connect() warns about unusual client
// IDs, opens an MQTT 3.1.1 connection (credentials and TLS as the settings
// say), waits for the broker's acknowledgement with a progress display and
// returns an owning client handle, or prints its reason and throws
// ConnectionFailure.

#include <mosquitto.h>

#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "mqtt_common/conf_parser.hpp"

namespace mqtt_common {

/// Shown in place of a set, non-empty password; the same for every password.
inline constexpr std::string_view PASSWORD_MASK = "********";

/// Longest client ID (in characters) that gives no warning.
inline constexpr std::size_t MAX_CLIENT_ID_LENGTH = 23;

/// Keep-alive of every connection, seconds.
inline constexpr int KEEP_ALIVE_S = 60;

/// A failure of the network or the TLS layer (an I/O failure). Callers treat
/// it like util::IoError: "Error in connecting mqtt".
class MqttIoError : public std::runtime_error {
 public:
  /// `mosq_code` is the libmosquitto error code (MOSQ_ERR_*).
  MqttIoError(const std::string& message, int mosq_code);
  int mosq_code() const { return mosq_code_; }

 private:
  int mosq_code_;
};

/// The failure with which connect() ends after printing its reason; message
/// "mqtt connection failure".
class ConnectionFailure : public MqttIoError {
 public:
  ConnectionFailure();
};

/// A libmosquitto failure that is not an I/O failure (bad arguments, out of
/// memory, a payload too large, ...).
class MqttError : public std::runtime_error {
 public:
  MqttError(const std::string& message, int mosq_code);
  int mosq_code() const { return mosq_code_; }

 private:
  int mosq_code_;
};

/// Throws MqttIoError for the network and TLS codes of libmosquitto
/// (NO_CONN, CONN_LOST, CONN_REFUSED, ERRNO, EAI, TLS, TLS_HANDSHAKE,
/// KEEPALIVE, LOOKUP, TIMEOUT) and MqttError for every other code; the
/// message is "<action>: <libmosquitto's text>" (plus the errno text for
/// ERRNO). Does nothing for MOSQ_ERR_SUCCESS.
void check_mosq(int rc, std::string_view action);

/// Timing of the acknowledgement wait. The defaults are the production
/// values; tests lower them so that a time-out takes a second.
struct ConnectOptions {
  /// Longest wait of one network-loop call for traffic, milliseconds.
  int loop_wait_ms = 10000;
  /// Pause after every network-loop call, nanoseconds.
  std::int64_t pause_ns = 100'000'000;
  /// Passes before the wait gives up.
  int max_passes = 100;
};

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
  using MessageHandler = std::function<void(const mosquitto_message&)>;
  /// Called with the message id when a publication is complete (QoS 0: sent;
  /// QoS 1: PUBACK; QoS 2: PUBCOMP).
  using PublishHandler = std::function<void(int mid)>;
  /// Called with the CONNACK return code of a reconnection made by the
  /// background loop.
  using ConnectHandler = std::function<void(int rc)>;
  /// Called with the reason (0 after disconnect(), otherwise a MOSQ_ERR_*
  /// code) when the connection ends.
  using DisconnectHandler = std::function<void(int reason)>;

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  /// The raw handle, for libmosquitto calls not wrapped here.
  mosquitto* raw() const;

  void set_message_handler(MessageHandler handler);
  void set_publish_handler(PublishHandler handler);
  void set_connect_handler(ConnectHandler handler);
  void set_disconnect_handler(DisconnectHandler handler);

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
  int publish(std::string_view topic, std::string_view payload, int qos, bool retain = false,
              int* mid = nullptr);

  /// Subscribes to `topic`. Throws MqttIoError / MqttError on failure.
  void subscribe(std::string_view topic, int qos);

  /// Sends the DISCONNECT and closes the connection; returns the MOSQ_ERR_*
  /// code (NO_CONN when the connection was already gone).
  int disconnect();

  struct State;

 private:
  friend Client connect(const Conf&, std::ostream&, std::ostream&, const ConnectOptions&);
  explicit Client(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

/// The password as it may be shown: "None" when absent, "" when empty,
/// PASSWORD_MASK otherwise.
std::string shown_password(const Conf& conf);

/// Connects to the broker of `conf`. The caller has printed the start of a
/// progress line on `std_out`; connect completes it.
///
/// - Warns on `err_out` about a client ID longer than 23 characters and about
///   characters outside [_0-9a-zA-Z] (each warning goes on; nothing stops).
///   An ID that no MQTT client can carry (control characters, Unicode
///   non-characters, more than 65535 bytes) then prints the reason
///   "invalid client ID" and throws ConnectionFailure before any traffic.
/// - Clean session as conf.clean(); protocol MQTT 3.1.1; keep-alive 60 s.
/// - User name and password are sent only when both are set and non-empty.
/// - TLS is used whenever cert_file is set and non-empty: the broker's
///   certificate, its host name included, is verified against that CA file.
/// - Opening failures are told apart: "could not obtain IP Address of host",
///   "could not connect to", "bad cert file" (unreadable CA file, before any
///   traffic, or a rejected broker certificate); each prints
///   "!!! mqtt connection failure: <reason>" between empty lines on `err_out`
///   and throws ConnectionFailure. Any other opening failure throws
///   MqttIoError unchanged, with nothing printed.
/// - Waits for the acknowledgement: up to `options.max_passes` network-loop
///   calls, each followed by a pause (which keeps serving the connection and
///   ends early once the acknowledgement is in), with progress every 10
///   passes as if every pause had run out; the
///   time-out prints " <timed-out>" and the time-out lines and throws
///   ConnectionFailure.
/// - Prints " <result>" and, for return code 0, "mqtt config/connection OK"
///   and an empty line, returning the client with no network loop running;
///   any other return code prints its reason and throws ConnectionFailure.
///   The password itself is never printed.
Client connect(const Conf& conf, std::ostream& std_out = std::cout, std::ostream& err_out = std::cerr,
               const ConnectOptions& options = {});

}  // namespace mqtt_common
