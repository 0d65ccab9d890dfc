#include "mqtt_common/connect.hpp"

#include <cerrno>
#include <chrono>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <string>

#include "mqtt_common/client_state.hpp"
#include "util/text.hpp"
#include "util/time_util.hpp"

namespace mqtt_common {

namespace {

constexpr std::string_view SAFE_ID_CHARS = "_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

bool non_empty(const std::optional<std::string>& v) { return v && !v->empty(); }

void warn_client_id(const std::string& id, std::ostream& err_out) {
  const std::u32string chars = util::to_u32(id);
  if (chars.size() > MAX_CLIENT_ID_LENGTH) err_out << "!! WARNING: client ID (" << id << ") too long (>23)\n";
  std::size_t unsafe = 0;
  for (char32_t c : chars)
    if (c > 0x7f || SAFE_ID_CHARS.find(static_cast<char>(c)) == std::string_view::npos) ++unsafe;
  if (unsafe > 0)
    err_out << "!! WARNING: client ID (" << id << ") contains unsafe letter" << (unsafe > 1 ? "s" : "") << "\n";
}

[[noreturn]] void fail(std::ostream& err_out, const std::string& reason) {
  err_out << "\n!!! mqtt connection failure: " << reason << "\n\n";
  err_out.flush();
  throw ConnectionFailure();
}

// True when `path` holds at least one PEM certificate that OpenSSL can use
// as a trust anchor.
bool ca_file_usable(const std::string& path) {
  X509_STORE* store = X509_STORE_new();
  if (!store) return false;
  int loaded = 0;
  if (X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_file()))
    loaded = X509_load_cert_file(lookup, path.c_str(), X509_FILETYPE_PEM);
  X509_STORE_free(store);
  ERR_clear_error();
  return loaded > 0;
}

std::string shown_user(const Conf& conf) { return conf.text("conection_user").value_or("None"); }

void show_progress(int pass, std::ostream& std_out) {
  switch (pass / 10) {
    case 1: std_out << "waiting connection."; break;
    case 5: std_out << "5"; break;
    case 9: break;
    case 10: std_out << "10"; break;
    default: std_out << "."; break;
  }
  std_out.flush();
}

void report_refusal(int rc, const Conf& conf, std::ostream& err_out) {
  switch (rc) {
    case 1: fail(err_out, "protocol version (MQTTv311) not supported");
    case 2: fail(err_out, "invalid client ID (\"" + conf.client_id() + "\")");
    case 3: fail(err_out, "MQTT service is unavailable");
    case 4:
      fail(err_out, "User(\"" + shown_user(conf) + "\") and/or Password(\"" + shown_password(conf) + "\") malformed");
    case 5:
      fail(err_out, "not authorized -- invalid User(\"" + shown_user(conf) + "\") and/or Password(\"" +
                        shown_password(conf) + "\")");
    default: fail(err_out, "unknown error");
  }
}

}  // namespace

std::string shown_password(const Conf& conf) {
  const auto pw = conf.text("conection_pw");
  if (!pw) return "None";
  if (pw->empty()) return "";
  return std::string(PASSWORD_MASK);
}

Client connect(const Conf& conf, std::ostream& std_out, std::ostream& err_out, const ConnectOptions& options) {
  const std::string client_id = conf.client_id();
  const std::string host = conf.host();
  const int port = conf.port();
  warn_client_id(client_id, err_out);
  // libmosquitto cannot create a client whose ID holds control characters
  // or Unicode non-characters (nor one beyond the 65535 bytes of an MQTT
  // string); a broker would reject such an ID as well.
  if (client_id.size() > 65535 ||
      mosquitto_validate_utf8(client_id.c_str(), static_cast<int>(client_id.size())) != MOSQ_ERR_SUCCESS)
    fail(err_out, "invalid client ID (\"" + client_id + "\")");

  auto state = new_client_state(client_id, conf.clean());
  mosquitto* mosq = state->mosq;

  // A CA file always means TLS, so that a broker named with one is verified
  // and never reached in plain text; credentials need both user and password.
  const auto cert_file = conf.text("cert_file");
  if (non_empty(cert_file)) {
    if (!ca_file_usable(*cert_file) ||
        mosquitto_tls_set(mosq, cert_file->c_str(), nullptr, nullptr, nullptr, nullptr) != MOSQ_ERR_SUCCESS)
      fail(err_out, "bad cert file \"" + *cert_file + "\"");
  }
  const auto user = conf.text("conection_user");
  const auto password = conf.text("conection_pw");
  if (non_empty(user) && non_empty(password))
    check_mosq(mosquitto_username_pw_set(mosq, user->c_str(), password->c_str()), "mqtt credentials");

  const int rc = mosquitto_connect(mosq, host.c_str(), port, KEEP_ALIVE_S);
  const int connect_errno = errno;
  if (rc != MOSQ_ERR_SUCCESS) {
    if (rc == MOSQ_ERR_EAI) fail(err_out, "could not obtain IP Address of host \"" + host + "\"");
    if (rc == MOSQ_ERR_ERRNO && connect_errno == ECONNREFUSED)
      fail(err_out, "could not connect to \"" + host + ":" + std::to_string(port) + "\"");
    if (state->cert_rejected) fail(err_out, "bad cert file \"" + cert_file.value_or("") + "\"");
    errno = connect_errno;
    check_mosq(rc, "mqtt connect");
  }
  std_out.flush();

  // The TLS handshake completes inside the network-loop calls, so a rejected
  // certificate can also show up here.
  auto serve = [&](int wait_ms) {
    const int loop_rc = mosquitto_loop(mosq, wait_ms, 1);
    if (state->cert_rejected) fail(err_out, "bad cert file \"" + cert_file.value_or("") + "\"");
    if (!state->ack && (loop_rc == MOSQ_ERR_TLS || loop_rc == MOSQ_ERR_TLS_HANDSHAKE))
      check_mosq(loop_rc, "mqtt connect");
    return loop_rc;
  };
  // The pause after a pass keeps serving the connection, so that an
  // acknowledgement arriving in it ends the wait at once: the first call
  // often returns for the client's own wake-up byte before the broker has
  // answered. True when the acknowledgement came in the pause.
  auto pause = [&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::nanoseconds(options.pause_ns);
    while (!state->ack) {
      const auto left = end - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return false;
      if (serve(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count())) != MOSQ_ERR_SUCCESS) {
        // Nothing to serve (no connection yet, or it was lost): sleep out
        // the rest as a plain pause.
        util::sleep_nanoseconds(std::chrono::nanoseconds(end - std::chrono::steady_clock::now()).count());
        return false;
      }
    }
    return true;
  };
  int pass = 0;
  while (!state->ack) {
    if (++pass > options.max_passes) {
      std_out << " <timed-out>\n";
      std_out.flush();
      err_out << "\n!!! mqtt connection failure: waited connection too long\n"
              << "    (possible security setting mismatch)\n\n";
      err_out.flush();
      throw ConnectionFailure();
    }
    serve(options.loop_wait_ms);
    if (state->ack) {
      // The call brought the acknowledgement: no pause.
      if (pass % 10 == 0) show_progress(pass, std_out);
      break;
    }
    if (pass % 10 == 0) show_progress(pass, std_out);
    // An acknowledgement read in the pause is the one the next pass would
    // have read: its progress mark shows as before.
    if (pause() && pass < options.max_passes && ++pass % 10 == 0) show_progress(pass, std_out);
  }

  const int ack = *state->ack;
  std_out << " <" << mosquitto_connack_string(ack) << ">\n";
  std_out.flush();
  if (ack != 0) report_refusal(ack, conf, err_out);
  std_out << "mqtt config/connection OK\n\n";
  std_out.flush();
  state->connecting = false;
  return Client(std::move(state));
}

}  // namespace mqtt_common
