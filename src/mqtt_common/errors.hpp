#pragma once
// The failures of the MQTT layer: I/O failures (network, TLS), the failed
// connection, and every other libmosquitto failure.

#include <stdexcept>
#include <string>
#include <string_view>

namespace mqtt_common {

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

}  // namespace mqtt_common
