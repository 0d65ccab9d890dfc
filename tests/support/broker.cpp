/*
 * Gives tests a real mosquitto broker, a subscriber that records what it receives, and a listener
 * that never answers. Broker prepares its password, ACL and certificate files, then picks ports,
 * writes the configuration and starts the process; stop and start reuse that configuration.
 * Subscriber lets the mosquitto library's network thread run its callbacks, which fill fields
 * guarded by mutex_ and signal changed_, on which the constructor and wait_for sleep.
 */
#include "support/broker.hpp"

#include <fcntl.h>
#include <mosquitto.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>

#include "support/temp_dir.hpp"
#include "util/fs.hpp"
#include "util/process.hpp"

extern char** environ;

namespace testing_support {

namespace fs = std::filesystem;

namespace {

void lib_init() {
  // A static local is built once, even when threads race, and its destructor runs the library
  // cleanup at program exit.
  struct Init {
    Init() { mosquitto_lib_init(); }
    ~Init() { mosquitto_lib_cleanup(); }
  };
  static Init init;
}

void run_tool(const std::string& tool, const std::vector<std::string>& args, const fs::path& cwd) {
  util::RunOptions options;
  options.cwd = cwd;
  const auto r = util::run_process(require_tool(tool), args, options);
  if (r.status != 0) throw std::runtime_error(tool + " failed (status " + std::to_string(r.status) + "): " + r.err);
}

void write_text(const fs::path& path, const std::string& text) { write_bytes(path, text); }

std::string current_user() {
  const passwd* pw = getpwuid(getuid());
  return pw ? pw->pw_name : "root";
}

}  // namespace

std::string require_tool(const std::string& name) {
  std::vector<std::string> folders;
  if (const char* path = std::getenv("PATH")) {
    std::stringstream ss(path);
    for (std::string d; std::getline(ss, d, ':');)
      if (!d.empty()) folders.push_back(d);
  }
  // These folders come last, so PATH wins; many systems keep mosquitto in /usr/sbin, which a
  // normal user's PATH often lacks.
  folders.insert(folders.end(), {"/usr/sbin", "/usr/local/sbin", "/sbin"});
  for (const auto& d : folders) {
    const fs::path p = fs::path(d) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  throw std::runtime_error("the tool \"" + name + "\" is missing: run scripts/bootstrap to install it");
}

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 makes the kernel choose a free port, which getsockname then reads back.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot find a free port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool wait_port_open(int port, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TestCerts make_test_certs(const fs::path& dir, const std::string& server_name) {
  fs::create_directories(dir);
  TestCerts certs{dir / "ca.crt", dir / "server.crt", dir / "server.key"};
  // -nodes leaves the keys without a passphrase, so neither openssl nor the broker stops to ask
  // for one.
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  std::vector<std::string> ca_args = {"req", "-x509"};
  ca_args.insert(ca_args.end(), ec.begin(), ec.end());
  ca_args.insert(ca_args.end(), {"-keyout", "ca.key", "-out", "ca.crt", "-subj", "/CN=Test CA", "-days", "2"});
  run_tool("openssl", ca_args, dir);
  std::vector<std::string> csr_args = {"req", "-new"};
  csr_args.insert(csr_args.end(), ec.begin(), ec.end());
  csr_args.insert(csr_args.end(), {"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=" + server_name});
  run_tool("openssl", csr_args, dir);
  std::string san = "subjectAltName=DNS:" + server_name;
  if (server_name == "localhost") san += ",IP:127.0.0.1";
  write_text(dir / "server.ext", san + "\n");
  run_tool("openssl",
           {"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial", "-out",
            "server.crt", "-days", "2", "-extfile", "server.ext"},
           dir);
  return certs;
}

Broker::Broker(BrokerOptions options) : options_(std::move(options)) {
  require_tool("mosquitto");
  if (!options_.users.empty()) {
    bool first = true;
    for (const auto& [user, password] : options_.users) {
      std::vector<std::string> args = {"-b", "passwd", user, password};
      // -c creates the password file anew, so only the first user may have it; on a later user it
      // would wipe the earlier ones.
      if (first) args.insert(args.begin(), "-c");
      run_tool("mosquitto_passwd", args, dir());
      first = false;
    }
  }
  if (!options_.acl.empty()) write_text(dir() / "acl", options_.acl);
  if (options_.tls_server_name) certs_ = make_test_certs(dir() / "tls", *options_.tls_server_name);
  // Another process may take the port between free_port() and the bind.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = free_port();
    tls_port_ = options_.tls_server_name ? free_port() : 0;
    write_config();
    if (launch()) return;
  }
  throw std::runtime_error("mosquitto did not start; its log:\n" + log());
}

Broker::~Broker() { stop(); }

void Broker::write_config() {
  std::string conf;
  // A broker started as root drops to the account named here; naming the current user keeps its
  // access to the files in dir().
  conf += "user " + current_user() + "\n";
  conf += "per_listener_settings false\n";
  conf += "persistence false\n";
  // 0 lifts the queue limit, so a slow subscriber loses no messages to it; stock_limits keeps
  // mosquitto's own limit.
  if (!options_.stock_limits) conf += "max_queued_messages 0\n";
  conf += "log_dest file " + (dir() / "broker.log").string() + "\n";
  conf += "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n";
  conf += "listener " + std::to_string(port_) + " 127.0.0.1\n";
  if (options_.users.empty()) {
    conf += "allow_anonymous true\n";
  } else {
    conf += "allow_anonymous false\n";
    conf += "password_file " + (dir() / "passwd").string() + "\n";
  }
  if (!options_.acl.empty()) conf += "acl_file " + (dir() / "acl").string() + "\n";
  // The three certificate lines belong to the listener named last, so they must follow the TLS
  // listener line. tls_port_ is 0 without TLS.
  if (tls_port_) {
    conf += "listener " + std::to_string(tls_port_) + " 127.0.0.1\n";
    conf += "cafile " + certs_.ca_file.string() + "\n";
    conf += "certfile " + certs_.cert_file.string() + "\n";
    conf += "keyfile " + certs_.key_file.string() + "\n";
  }
  conf += options_.extra_config;
  write_text(dir() / "mosquitto.conf", conf);
}

bool Broker::launch() {
  const std::string program = require_tool("mosquitto");
  const std::string conf = (dir() / "mosquitto.conf").string();
  const std::string out = (dir() / "broker.out").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Appending keeps the output of earlier attempts and starts for log(). Descriptor 1 must be
  // opened before 2 is made a copy of it.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("-c"),
                             const_cast<char*>(conf.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error(std::string("cannot start mosquitto: ") + std::strerror(rc));
  pid_ = pid;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    // The exit check comes before the port check: if another process holds the port, a connect
    // would succeed although this broker has ended. The wait has also reaped the child, so pid_ is
    // cleared and stop() cannot signal a reused number.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;  // it ended, for example because a port was taken
    }
    if (wait_port_open(port_, std::chrono::milliseconds(50)) &&
        (!tls_port_ || wait_port_open(tls_port_, std::chrono::milliseconds(50))))
      return true;
  }
  // The broker still runs but its ports did not open in ten seconds; it is ended here so that a
  // next attempt leaves no process behind.
  stop();
  return false;
}

void Broker::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  // waitpid returns 0 while the child runs. After ten seconds SIGKILL ends it, and the blocking
  // wait then reaps it.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

void Broker::start() {
  if (pid_ > 0) return;
  // The configuration and ports are those of the last launch, so clients can reconnect to the same
  // port; unlike the constructor, this makes one attempt.
  if (!launch()) throw std::runtime_error("mosquitto did not start again; its log:\n" + log());
}

std::string Broker::log() const {
  std::string text;
  for (const char* name : {"broker.out", "broker.log"}) {
    std::error_code ec;
    if (fs::exists(dir() / name, ec)) text += util::read_file(dir() / name);
  }
  return text;
}

Subscriber::Subscriber(int port, const std::string& topic, SubscriberOptions options)
    : topic_(topic), qos_(options.qos) {
  lib_init();
  static std::atomic<int> counter{0};
  // The process id and the counter keep default ids apart, because a broker drops the older of two
  // clients with the same id.
  const std::string id = options.client_id.empty()
                             ? "test_sub_" + std::to_string(::getpid()) + "_" + std::to_string(counter++)
                             : options.client_id;
  mosq_ = mosquitto_new(id.c_str(), true, this);
  if (!mosq_) throw std::runtime_error("mosquitto_new failed");
  mosquitto_connect_callback_set(mosq_, &Subscriber::on_connect);
  mosquitto_subscribe_callback_set(mosq_, &Subscriber::on_subscribe);
  mosquitto_message_callback_set(mosq_, &Subscriber::on_message);
  if (!options.user.empty()) mosquitto_username_pw_set(mosq_, options.user.c_str(), options.password.c_str());
  if (mosquitto_connect(mosq_, options.host.c_str(), port, 60) != MOSQ_ERR_SUCCESS ||
      mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) {
    // A constructor that throws runs no destructor, so the handle must be freed by hand here and
    // through close() below.
    mosquitto_destroy(mosq_);
    throw std::runtime_error("test subscriber cannot connect to port " + std::to_string(port));
  }
  std::unique_lock lock(mutex_);
  // A connack_ of 0 does not end the wait: it lasts until the subscription is acknowledged, the
  // broker refuses the connection or ten seconds pass.
  if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return subscribed_ || (connack_ && *connack_); })) {
    // close() waits for the network thread, whose callbacks take mutex_; holding the lock here
    // could deadlock.
    lock.unlock();
    close();
    throw std::runtime_error("test subscriber got no subscription acknowledgement");
  }
  if (!subscribed_) {
    const int rc = *connack_;
    lock.unlock();
    close();
    throw std::runtime_error("test subscriber refused, return code " + std::to_string(rc));
  }
}

Subscriber::~Subscriber() { close(); }

void Subscriber::close() {
  if (!mosq_) return;
  // The disconnect must come first: loop_stop without force waits for the thread, which ends only
  // after a disconnect. The null mosq_ makes a later close() do nothing.
  mosquitto_disconnect(mosq_);
  mosquitto_loop_stop(mosq_, false);
  mosquitto_destroy(mosq_);
  mosq_ = nullptr;
}

void Subscriber::on_connect(mosquitto* mosq, void* self, int rc) {
  auto* s = static_cast<Subscriber*>(self);
  // Subscribing here repeats it after a reconnect, which the clean session needs because the
  // broker keeps no subscription for it.
  if (rc == 0) mosquitto_subscribe(mosq, nullptr, s->topic_.c_str(), s->qos_);
  std::lock_guard lock(s->mutex_);
  s->connack_ = rc;
  s->changed_.notify_all();
}

void Subscriber::on_subscribe(mosquitto*, void* self, int, int, const int*) {
  auto* s = static_cast<Subscriber*>(self);
  std::lock_guard lock(s->mutex_);
  s->subscribed_ = true;
  s->changed_.notify_all();
}

void Subscriber::on_message(mosquitto*, void* self, const mosquitto_message* m) {
  auto* s = static_cast<Subscriber*>(self);
  ReceivedMessage r;
  r.topic = m->topic ? m->topic : "";
  // The library frees the message after the callback, so it is copied; the length is passed
  // because a payload may hold zero bytes.
  r.payload.assign(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen));
  r.qos = m->qos;
  r.retain = m->retain;
  std::lock_guard lock(s->mutex_);
  s->messages_.push_back(std::move(r));
  s->changed_.notify_all();
}

bool Subscriber::wait_for(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The count covers all messages since the subscriber was made, not those since the last call; a
  // timeout gives false.
  return changed_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
}

std::vector<ReceivedMessage> Subscriber::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<std::string> Subscriber::payloads() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(messages_.size());
  for (const auto& m : messages_) out.push_back(m.payload);
  return out;
}

SilentListener::SilentListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // No connection is ever accepted: the kernel completes the TCP handshake from the backlog, so a
  // client connects and then waits for an answer that does not come. The port in addr is 0, so the
  // kernel picks one.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("cannot open the silent listener");
  port_ = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace testing_support
