#pragma once
// mqtt_conf_probe: lists the MQTT settings as read, connects once with them
// and, for a client ID of the generated form, runs a loopback test through
// a second client that subscribes to the topic.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "mqtt_common/conf_parser.hpp"
#include "mqtt_common/connect.hpp"
#include "trend_common/program.hpp"

namespace probe {

/// The message that the first client publishes in the loopback test.
inline constexpr std::string_view TEST_MESSAGE =
    "{\"test_data1\": 123, \"test_data2\": \"abc\", \"test_data3\": \"loopback OK\"}";

/// Timing of a run; tests shorten it.
struct ProbeOptions {
  mqtt_common::ConnectOptions connect;
  /// How long the loopback test collects messages, nanoseconds.
  std::int64_t loopback_wait_ns = 3'000'000'000;
};

/// True for the form of client ID that the MQTT installer generates: it
/// begins with "trm_" and is exactly 23 characters long.
bool is_generated_client_id(std::string_view client_id);

/// The loopback subscriber's client ID: the first 20 characters of
/// `client_id` followed by "sub".
std::string second_client_id(std::string_view client_id);

/// The value of a settings entry as the listing shows it: borker_port,
/// clean, qos and limit_kbytes_s unquoted; conection_pw as "None", "" or the
/// mask between double quotes (never the password); every other key as
/// "None" or its text between double quotes.
std::string shown_value(const mqtt_common::ConfEntry& entry);

/// Prints "key = shown value" for every entry, in record order.
void list_settings(const mqtt_common::Conf& conf, std::ostream& out);

/// One run of the probe. `args` are the command-line arguments without the
/// program name; the first, when given, is the settings file. Returns the
/// exit status: 0 when the run ends through its own handling, also after
/// "Error in connecting mqtt". Throws, with nothing printed, when the
/// settings cannot be read (util::IoError, ConfValueError); any other
/// failure is rethrown after both clients are disconnected.
int test(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const ProbeOptions& options = {});

/// The program: a broker that drops the connection does not end the
/// process (util::ignore_broken_pipe), then test on the program's streams.
int probe_program(const trend::ProgramContext& process, const std::vector<std::string>& args);

}  // namespace probe
