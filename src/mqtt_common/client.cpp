// The owning client handle and the libmosquitto callbacks that feed it.

#include <cerrno>
#include <cstring>

#include "mqtt_common/client_state.hpp"
#include "mqtt_common/errors.hpp"

namespace mqtt_common {

LibInit::LibInit() { mosquitto_lib_init(); }
LibInit::~LibInit() { mosquitto_lib_cleanup(); }

// The local static is built on the first call, once even if several threads arrive together, and
// its destructor runs the library cleanup at process exit.
void ensure_lib_init() { static LibInit init; }

// The loop thread uses both the handle and this State, so it is stopped before either goes away.
// The handle is null when mosquitto_new refused to make one.
Client::State::~State() {
  if (!mosq) return;
  if (loop_running) mosquitto_loop_stop(mosq, true);
  mosquitto_destroy(mosq);
}

namespace {

// obj is the pointer given to mosquitto_new. It stays valid when a Client is moved, because the
// State lives on the heap and only its owner changes.
Client::State& state_of(void* obj) { return *static_cast<Client::State*>(obj); }

void on_connect(mosquitto*, void* obj, int rc, int flags) {
  auto& s = state_of(obj);
  // During the first connection the code is left in the slot and no handler runs; once connecting
  // is cleared, later acknowledgements go to the handler.
  if (s.connecting) {
    s.ack = rc;
  } else if (s.on_connect) {
    // Bit 0 of the acknowledgement's flags: the broker kept the session.
    s.on_connect(rc, (flags & 1) != 0);
  }
}

void on_message(mosquitto*, void* obj, const mosquitto_message* message) {
  auto& s = state_of(obj);
  // libmosquitto frees the message after the callback returns, so a handler must copy what it
  // wants to keep.
  if (s.on_message && message) s.on_message(*message);
}

void on_publish(mosquitto*, void* obj, int mid) {
  auto& s = state_of(obj);
  if (s.on_publish) s.on_publish(mid);
}

void on_disconnect(mosquitto*, void* obj, int reason) {
  auto& s = state_of(obj);
  if (s.on_disconnect) s.on_disconnect(reason);
}

// libmosquitto reports why a TLS handshake failed only through its log; a
// rejected broker certificate (the host name check included) shows as
// OpenSSL's "certificate verify failed".
void on_log(mosquitto*, void* obj, int level, const char* text) {
  auto& s = state_of(obj);
  if ((level & MOSQ_LOG_ERR) && text && std::strstr(text, "certificate verify failed")) s.cert_rejected = true;
}

}  // namespace

std::unique_ptr<Client::State> new_client_state(const std::string& client_id, bool clean) {
  ensure_lib_init();
  // Owned from the start, so an exception from a later step also destroys the handle.
  auto state = std::make_unique<Client::State>();
  // mosquitto_new sets errno only for some of its refusals.
  errno = 0;
  state->mosq = mosquitto_new(client_id.c_str(), clean, state.get());
  if (!state->mosq) {
    // Saved before the message is built, since the allocations there may change errno.
    const int e = errno;
    throw MqttError(std::string("mqtt client: ") + (e != 0 ? std::strerror(e) : "cannot be created"),
                    e == ENOMEM ? MOSQ_ERR_NOMEM : MOSQ_ERR_INVAL);
  }
  check_mosq(mosquitto_int_option(state->mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311), "mqtt protocol version");
  mosquitto_connect_with_flags_callback_set(state->mosq, on_connect);
  mosquitto_message_callback_set(state->mosq, on_message);
  mosquitto_publish_callback_set(state->mosq, on_publish);
  mosquitto_disconnect_callback_set(state->mosq, on_disconnect);
  mosquitto_log_callback_set(state->mosq, on_log);
  return state;
}

Client::Client(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here and not in the header, where State is still incomplete. A moved-from Client has
// no state, so it may only be destroyed or assigned to.
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

void Client::set_max_inflight(unsigned count) { mosquitto_max_inflight_messages_set(state_->mosq, count); }

// The log callback is what sets cert_rejected, so call this only when that answer is no longer
// needed.
void Client::stop_log() { mosquitto_log_callback_set(state_->mosq, nullptr); }

void Client::set_message_handler(MessageHandler handler) { state_->on_message = std::move(handler); }
void Client::set_publish_handler(PublishHandler handler) { state_->on_publish = std::move(handler); }
void Client::set_connect_handler(ConnectHandler handler) { state_->on_connect = std::move(handler); }
void Client::set_disconnect_handler(DisconnectHandler handler) { state_->on_disconnect = std::move(handler); }

void Client::loop_start() {
  if (state_->loop_running) return;
  check_mosq(mosquitto_loop_start(state_->mosq), "mqtt loop start");
  // Set only after a successful start, so that after a failure neither loop_stop nor the
  // destructor tries to end a thread that never ran.
  state_->loop_running = true;
}

void Client::loop_stop() {
  if (!state_->loop_running) return;
  // Without a preceding disconnect the loop thread ends only when forced.
  mosquitto_loop_stop(state_->mosq, true);
  state_->loop_running = false;
}

bool Client::loop_running() const { return state_->loop_running; }

int Client::loop(int wait_ms) { return mosquitto_loop(state_->mosq, wait_ms, 1); }

int Client::publish(const std::string& topic, std::string_view payload, int qos, bool retain, int* mid) {
  // The length is passed along, so the payload may contain zero bytes and needs no terminator.
  return mosquitto_publish(state_->mosq, mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos,
                           retain);
}

void Client::subscribe(std::string_view topic, int qos) {
  // A string_view need not end in a zero byte, which the C call requires. Success means that the
  // request was accepted for sending, not that the broker granted it.
  const std::string t(topic);
  check_mosq(mosquitto_subscribe(state_->mosq, nullptr, t.c_str(), qos), "mqtt subscribe");
}

int Client::disconnect() { return mosquitto_disconnect(state_->mosq); }

}  // namespace mqtt_common
