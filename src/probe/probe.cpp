/*
 * Connects with the settings as read and, when the client ID has the generated form, sends a
 * message through the broker back to a second client. test owns both clients and lends them to
 * loopback, which stops the network loops it started before it returns or throws; only then does
 * test disconnect them. A failure to connect is printed as a result of the probe, while other
 * failures wait until the clients are disconnected.
 */
#include "probe/probe.hpp"

#include <exception>
#include <optional>
#include <variant>

#include "util/file.hpp"
#include "util/fs.hpp"
#include "util/system.hpp"
#include "util/text.hpp"
#include "util/time_util.hpp"

namespace probe {

using mqtt_common::Client;
using mqtt_common::Conf;
using mqtt_common::ConfEntry;

namespace {

constexpr std::string_view GENERATED_PREFIX = "trm_";

void print_message(std::ostream& out, const mosquitto_message& m) {
  // An MQTT payload is counted bytes without a closing zero, so its length has to come from
  // payloadlen.
  const std::string_view payload(static_cast<const char*>(m.payload), static_cast<std::size_t>(m.payloadlen));
  out << (m.topic ? m.topic : "") << " " << m.qos << " " << util::decode_utf8_escaped(payload) << "\n";
  out.flush();
}

// The second client subscribes, the first publishes the test message, and
// every message that arrives in the wait is printed. Both network loops are
// stopped before this returns or throws, so neither client is disconnected
// while its loop runs.
void loopback(const Conf& conf, Client& first, std::optional<Client>& second, std::ostream& out, std::ostream& err,
              const ProbeOptions& options) {
  const std::string first_id = conf.client_id();
  const std::string second_id = second_client_id(first_id);
  Conf second_conf = conf;
  // A broker drops the connected client when another connects under the same ID, so the second
  // client needs one of its own.
  second_conf.set("client_id", second_id);

  out << "## Try to connect the 2nd for subscribe: ";
  second.emplace(mqtt_common::connect(second_conf, out, err, options.connect));
  out << "## Loopback test: \"" << first_id << "\" -->> \"" << second_id << "\"\n";
  out.flush();
  try {
    // The handler and the subscription come before the publish: the message is not sent as
    // retained, so a subscription made after it would not receive it.
    second->set_message_handler([&out](const mosquitto_message& m) { print_message(out, m); });
    second->subscribe(conf.topic(), conf.qos());
    second->loop_start();
    first.loop_start();
    mqtt_common::check_mosq(first.publish(conf.topic(), TEST_MESSAGE, conf.qos(), false), "mqtt publish");
    // Messages are printed from the second client's loop thread during this wait, so this thread
    // leaves the output stream alone until the loops are stopped.
    util::sleep_nanoseconds(options.loopback_wait_ns);
  } catch (...) {
    first.loop_stop();
    second->loop_stop();
    throw;
  }
  first.loop_stop();
  second->loop_stop();
}

}  // namespace

bool is_generated_client_id(std::string_view client_id) {
  // The length is counted in characters, not bytes, and substr cuts a shorter ID at its end, so an
  // empty one is simply no match.
  return client_id.substr(0, GENERATED_PREFIX.size()) == GENERATED_PREFIX &&
         util::to_u32(client_id).size() == mqtt_common::MAX_CLIENT_ID_LENGTH;
}

std::string second_client_id(std::string_view client_id) {
  const std::u32string chars = util::to_u32(client_id);
  // 20 characters and "sub" make 23 again, the length of a generated ID: trm_0123456789abcdefghi
  // becomes trm_0123456789abcdefsub.
  return util::to_utf8(std::u32string_view(chars).substr(0, 20)) + "sub";
}

std::string shown_value(const ConfEntry& entry) {
  const auto& v = entry.value;
  if (entry.key == "borker_port" || entry.key == "clean" || entry.key == "qos" || entry.key == "limit_kbytes_s") {
    if (const auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    return "None";
  }
  if (std::holds_alternative<std::monostate>(v)) return "None";
  if (entry.key == "conection_pw") {
    const auto* s = std::get_if<std::string>(&v);
    // An empty password shows as empty quotes, so that it can be told from a set one; a value that
    // is not text also gets the mask.
    return util::quoted(s && s->empty() ? std::string_view() : mqtt_common::PASSWORD_MASK);
  }
  if (const auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
  return "\"" + std::get<std::string>(v) + "\"";
}

void list_settings(const Conf& conf, std::ostream& out) {
  for (const auto& e : conf.entries()) out << e.key << " = " << shown_value(e) << "\n";
}

int test(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const ProbeOptions& options) {
  const Conf conf = mqtt_common::conf_parser(args.empty() ? std::filesystem::path(mqtt_common::DEFAULT_CONF)
                                                          : util::path_of(args.front()));
  for (const std::string& warning : conf.warnings()) err << "CONFIG WARNING: " << warning << "\n";
  out << "\n## mqtt config read from file\n";
  list_settings(conf, out);
  out << "\n## Try to connect: ";
  out.flush();

  // Declared outside the try block so that the clients outlive a failure in it and can still be
  // disconnected below.
  std::optional<Client> first;
  std::optional<Client> second;
  std::exception_ptr other_failure;
  try {
    first.emplace(mqtt_common::connect(conf, out, err, options.connect));
    if (is_generated_client_id(conf.client_id())) {
      loopback(conf, *first, second, out, err, options);
    } else {
      out << "## Skip Loopback test\n"
          << "   The client ID (" << conf.client_id() << ") doesn't seem auto-generated.\n";
    }
  } catch (const mqtt_common::MqttIoError&) {
    out << "Error in connecting mqtt\n";
  } catch (const util::IoError&) {
    out << "Error in connecting mqtt\n";
  } catch (...) {
    // Kept rather than rethrown here, since leaving now would skip the disconnects.
    other_failure = std::current_exception();
  }
  out.flush();
  if (first) first->disconnect();
  if (second) second->disconnect();
  if (other_failure) std::rethrow_exception(other_failure);
  return 0;
}

int probe_program(const trend::ProgramContext& process, const std::vector<std::string>& args) {
  // A broker that drops the connection must not end the process.
  util::ignore_broken_pipe();
  return test(args, *process.out, *process.err);
}

}  // namespace probe
