/*
 * Turns libmosquitto return codes into exceptions that keep the code, sorted by type into network
 * or TLS failures and the rest.
 */
#include "mqtt_common/errors.hpp"

#include <mosquitto.h>

#include <cerrno>
#include <cstring>

namespace mqtt_common {

MqttIoError::MqttIoError(const std::string& message, int mosq_code)
    : std::runtime_error(message), mosq_code_(mosq_code) {}

// Carries the same code whatever went wrong, so mosq_code() cannot tell a caller why connecting
// failed.
ConnectionFailure::ConnectionFailure() : MqttIoError("mqtt connection failure", MOSQ_ERR_UNKNOWN) {}

MqttError::MqttError(const std::string& message, int mosq_code) : std::runtime_error(message), mosq_code_(mosq_code) {}

void check_mosq(int rc, std::string_view action) {
  if (rc == MOSQ_ERR_SUCCESS) return;
  // Taken first, because building the message below may itself change errno.
  const int saved_errno = errno;
  std::string message = std::string(action) + ": " + mosquitto_strerror(rc);
  if (rc == MOSQ_ERR_ERRNO) message += std::string(" (") + std::strerror(saved_errno) + ")";
  switch (rc) {
    case MOSQ_ERR_NO_CONN:
    case MOSQ_ERR_CONN_LOST:
    case MOSQ_ERR_CONN_REFUSED:
    case MOSQ_ERR_ERRNO:
    case MOSQ_ERR_EAI:
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
    case MOSQ_ERR_KEEPALIVE:
    case MOSQ_ERR_LOOKUP:
    case MOSQ_ERR_TIMEOUT: throw MqttIoError(message, rc);
    // A code not listed above lands here, outside the reach of handlers for MqttIoError.
    default: throw MqttError(message, rc);
  }
}

}  // namespace mqtt_common
