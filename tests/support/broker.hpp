#pragma once
// A real mosquitto broker for tests, started on a free loopback port in a
// fresh temporary folder and stopped by its PID; a libmosquitto subscriber
// that collects what a topic receives; a TCP listener that never answers.
//
// A missing tool (mosquitto, mosquitto_passwd, openssl) makes the test fail
// with a message that names scripts/bootstrap.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

struct mosquitto;
struct mosquitto_message;

namespace testing_support {

/// The full path of a tool, looked up in PATH and then in /usr/sbin and
/// /usr/local/sbin; throws std::runtime_error naming scripts/bootstrap when
/// it is missing.
std::string require_tool(const std::string& name);

/// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

/// Blocks until 127.0.0.1:`port` accepts a TCP connection or `timeout`
/// passes; returns whether it did.
bool wait_port_open(int port, std::chrono::milliseconds timeout);

/// Test certificates made with the openssl CLI: a CA and a server
/// certificate signed by it for `server_name` (as CN and DNS name; the
/// address 127.0.0.1 too when the name is "localhost").
struct TestCerts {
  std::filesystem::path ca_file;
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
};
TestCerts make_test_certs(const std::filesystem::path& dir, const std::string& server_name);

struct BrokerOptions {
  /// User name and password pairs; when not empty the broker gets a
  /// password file (made with mosquitto_passwd) and refuses anonymous
  /// clients.
  std::vector<std::pair<std::string, std::string>> users;
  /// Content of an acl_file; none when empty.
  std::string acl;
  /// When set, a TLS listener is added whose server certificate names this
  /// host (see make_test_certs).
  std::optional<std::string> tls_server_name;
  /// Further lines for the broker configuration.
  std::string extra_config;
  /// Keeps the broker's own queue limits (max_queued_messages 1000) in
  /// place of max_queued_messages 0.
  bool stock_limits = false;
};

/// A mosquitto broker listening on 127.0.0.1:port() (plain) and, with
/// tls_server_name, on 127.0.0.1:tls_port(). Its configuration sets
/// max_queued_messages 0 unless stock_limits is set. Started by the constructor, stopped (SIGTERM, then
/// wait) by stop() and the destructor.
class Broker {
 public:
  explicit Broker(BrokerOptions options = {});
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  int port() const { return port_; }
  /// The TLS listener's port; 0 without TLS.
  int tls_port() const { return tls_port_; }
  /// The CA certificate that signed the TLS listener's certificate.
  const std::filesystem::path& ca_file() const { return certs_.ca_file; }
  /// The folder with the configuration, certificates and log.
  const std::filesystem::path& dir() const { return dir_.path(); }
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }

  /// Stops the broker: SIGTERM, then waits (SIGKILL after 10 s).
  void stop();
  /// Starts it again on the same ports.
  void start();
  /// The broker's log so far; the broker buffers it, so it is complete
  /// only after stop().
  std::string log() const;

 private:
  void write_config();
  bool launch();

  BrokerOptions options_;
  TempDir dir_;
  TestCerts certs_;
  int port_ = 0;
  int tls_port_ = 0;
  pid_t pid_ = -1;
};

/// One message as a Subscriber received it.
struct ReceivedMessage {
  std::string topic;
  std::string payload;
  int qos = 0;
  bool retain = false;
};

struct SubscriberOptions {
  std::string host = "127.0.0.1";
  int qos = 1;
  std::string client_id;  ///< generated when empty
  std::string user;       ///< credentials are sent when user is not empty
  std::string password;
};

/// A libmosquitto client that subscribes to `topic` and keeps every message
/// received. The constructor returns once the broker acknowledged the
/// subscription.
class Subscriber {
 public:
  Subscriber(int port, const std::string& topic, SubscriberOptions options = {});
  ~Subscriber();
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  /// Waits until at least `count` messages arrived or `timeout` passed;
  /// returns whether they did.
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout);
  /// Copies of the messages received so far, in arrival order.
  std::vector<ReceivedMessage> messages() const;
  /// The payloads received so far, in arrival order.
  std::vector<std::string> payloads() const;

 private:
  void close();
  static void on_connect(mosquitto*, void* self, int rc);
  static void on_subscribe(mosquitto*, void* self, int mid, int count, const int* granted);
  static void on_message(mosquitto*, void* self, const mosquitto_message* message);

  mosquitto* mosq_ = nullptr;
  std::string topic_;
  int qos_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<int> connack_;
  bool subscribed_ = false;
  std::vector<ReceivedMessage> messages_;
};

/// A TCP listener on 127.0.0.1 that lets connections in (through the
/// kernel's backlog) and never reads or writes: a broker that never answers.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace testing_support
