#pragma once
// The one way to reach the MQTT broker: connect() warns about unusual client
// IDs, opens an MQTT 3.1.1 connection (credentials and TLS as the settings
// say), waits for the broker's acknowledgement with a progress display and
// returns an owning client handle, or prints its reason and throws
// ConnectionFailure.

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <ostream>
#include <string>
#include <string_view>

#include "mqtt_common/client.hpp"
#include "mqtt_common/conf_parser.hpp"
#include "mqtt_common/errors.hpp"

namespace mqtt_common {

/// Shown in place of a set, non-empty password; the same for every password.
inline constexpr std::string_view PASSWORD_MASK = "********";

/// Longest client ID (in characters) that gives no warning.
inline constexpr std::size_t MAX_CLIENT_ID_LENGTH = 23;

/// Keep-alive of every connection, seconds.
inline constexpr int KEEP_ALIVE_S = 60;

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
