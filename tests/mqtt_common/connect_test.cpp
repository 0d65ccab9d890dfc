/*
 * Runs connect() against different peers on the local machine: the support Broker, a
 * ScriptedBroker that answers with a chosen return code, a listener that stays silent, and ports
 * where nothing listens. settings() turns text into a Conf, try_connect() folds the returned
 * client or the exception and both output streams into an Outcome, and the tests compare those
 * texts in full. The later tests use the client further, publishing and subscribing, to show what
 * the connection settings did at the broker.
 */
#include "mqtt_common/connect.hpp"

#include <unistd.h>

#include <arpa/inet.h>
#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>

#include "support/broker.hpp"

namespace mqtt_common {
namespace {

using testing::HasSubstr;
using testing::Not;

using testing_support::Broker;
using testing_support::BrokerOptions;
using testing_support::Subscriber;

// A settings record for `host`:`port` with further "key = value" lines.
Conf settings(const std::string& host, int port, const std::string& more = "",
              const std::string& client_id = "trm_240102030405678_042") {
  // The extra lines come last, so a case can also override one of the fixed lines, because a later
  // line wins. The text goes through the real parser, and a bad value throws here, outside the
  // handlers of try_connect.
  return conf_parse_bytes("client_id = " + client_id + "\nborker_host = " + host +
                          "\nborker_port = " + std::to_string(port) + "\ntopic = t/probe\n" + more);
}

// Holds what a caller of connect() can observe. On success client is filled and failure is empty;
// on an exception client stays empty and the flags say which kind it was.
struct Outcome {
  std::string out;
  std::string err;
  std::optional<Client> client;
  std::string failure;  // what() of the exception, empty on success
  bool io_failure = false;
  bool connection_failure = false;
};

Outcome try_connect(const Conf& conf, const ConnectOptions& options = {}) {
  Outcome o;
  std::ostringstream out, err;
  try {
    // The client is moved into the Outcome so that it outlives this call and the test can go on
    // using the connection.
    o.client.emplace(connect(conf, out, err, options));
  } catch (const ConnectionFailure& e) {
    o.failure = e.what();
    // Handlers are tried from top to bottom, so the most specific one stays first. A connection
    // failure sets both flags, since it also counts as an I/O failure.
    o.io_failure = o.connection_failure = true;
  } catch (const MqttIoError& e) {
    o.failure = e.what();
    o.io_failure = true;
  } catch (const std::exception& e) {
    o.failure = e.what();
  }
  // Read after the handlers, so that text written before an exception is captured as well.
  o.out = out.str();
  o.err = err.str();
  return o;
}

// The error block starts and ends with a blank line, which the comparisons check along with the
// reason.
std::string failure_block(const std::string& reason) { return "\n!!! mqtt connection failure: " + reason + "\n\n"; }

TEST(Connect, AnonymousBrokerGivesAWorkingClient) {
  Broker broker;
  // Subscribes before the publish below. That message is not retained, so a subscriber arriving
  // later would not get it.
  Subscriber sub(broker.port(), "t/probe");
  auto o = try_connect(settings("127.0.0.1", broker.port()));
  ASSERT_TRUE(o.client) << o.failure << o.err;
  EXPECT_EQ(o.out, " <Connection Accepted.>\nmqtt config/connection OK\n\n");
  EXPECT_EQ(o.err, "");
  // connect() hands back a client without a running network thread; the caller decides when to
  // start one.
  EXPECT_FALSE(o.client->loop_running());

  // Atomic because, once loop_start has run, the handler is called on the client's network thread
  // while this thread polls the counter.
  std::atomic<int> completed{0};
  o.client->set_publish_handler([&](int) { ++completed; });
  o.client->loop_start();
  int mid = 0;
  ASSERT_EQ(o.client->publish("t/probe", "hello", 1, false, &mid), MOSQ_ERR_SUCCESS);
  ASSERT_TRUE(sub.wait_for(1, std::chrono::seconds(10)));
  const auto messages = sub.messages();
  EXPECT_EQ(messages.at(0).payload, "hello");
  EXPECT_FALSE(messages.at(0).retain);
  // The subscriber can receive the message before the acknowledgement reaches the publisher, so
  // the completion gets up to 200 x 10 ms = 2 s of its own.
  for (int i = 0; i < 200 && completed == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(completed, 1);
  o.client->loop_stop();
  EXPECT_FALSE(o.client->loop_running());
  EXPECT_EQ(o.client->disconnect(), MOSQ_ERR_SUCCESS);
}

// Shows what goes out and what is reported for full, wrong and partial credentials. A password
// that is set appears as eight asterisks whatever its length ("wrong" has five letters), an empty
// one as an empty text, and an absent user or password as None.
TEST(Connect, CredentialsAgainstAPasswordFile) {
  BrokerOptions options;
  options.users = {{"alice", "s3cret-pw"}};
  Broker broker(options);
  const std::string refused5 = "not authorized -- invalid User(\"%u\") and/or Password(\"%p\")";
  struct Case {
    std::string lines;
    bool accepted;
    std::string reason;  // for a refusal
  } cases[] = {
      {"conection_user = alice\nconection_pw = s3cret-pw\n", true, ""},
      {"conection_user = alice\nconection_pw = wrong\n", false,
       "not authorized -- invalid User(\"alice\") and/or Password(\"********\")"},
      // Without both parts no credentials go out at all.
      {"conection_user = alice\nconection_pw =\n", false,
       "not authorized -- invalid User(\"alice\") and/or Password(\"\")"},
      {"conection_user = alice\n", false, "not authorized -- invalid User(\"alice\") and/or Password(\"None\")"},
      {"conection_pw = s3cret-pw\n", false, "not authorized -- invalid User(\"None\") and/or Password(\"********\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    auto o = try_connect(settings("127.0.0.1", broker.port(), c.lines));
    EXPECT_EQ(o.client.has_value(), c.accepted) << o.err;
    if (c.accepted) {
      EXPECT_EQ(o.out, " <Connection Accepted.>\nmqtt config/connection OK\n\n");
      EXPECT_EQ(o.err, "");
    } else {
      // The exception carries a fixed text; the detailed reason goes to the error stream, so that
      // is where the cases differ.
      EXPECT_TRUE(o.connection_failure);
      EXPECT_EQ(o.failure, "mqtt connection failure");
      EXPECT_EQ(o.out, " <Connection Refused: not authorised.>\n");
      EXPECT_EQ(o.err, failure_block(c.reason));
    }
    // Checked for accepted and refused cases alike: the password must not reach either stream.
    EXPECT_THAT((o.out + o.err), Not(HasSubstr("s3cret-pw")));
  }
}

// A broker stand-in that answers the first CONNECT with a CONNACK carrying
// the given return code.
class ScriptedBroker {
 public:
  explicit ScriptedBroker(unsigned char return_code, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero-filled, so the port is 0 and bind picks a free one. The choice is read back with
    // getsockname below, which lets tests run side by side without agreeing on a port.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0)
      throw std::runtime_error("scripted broker: cannot listen");
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The socket already listens at this point, so a client can connect even before the thread
    // reaches accept.
    thread_ = std::thread([this, return_code, delay] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[512];
      // The upper four bits of the first byte are the MQTT packet type, and 1 is CONNECT.
      // Something else, such as a TLS handshake, gets no answer.
      if (::read(c, buf, sizeof buf) > 0 && (static_cast<unsigned char>(buf[0]) >> 4) == 1) {
        std::this_thread::sleep_for(delay);
        // A CONNACK: packet type 2, two bytes remaining, no session present, then the return code
        // under test.
        const unsigned char connack[] = {0x20, 0x02, 0x00, return_code};
        (void)!::write(c, connack, sizeof connack);
      }
      // Keeps the connection open and discards input until the peer closes, so it is the client
      // that ends the exchange.
      while (::read(c, buf, sizeof buf) > 0) {
      }
      ::close(c);
    });
  }
  // The shutdown wakes a thread still waiting in accept, and the join has to come last. A client
  // that is still connected would hold the thread in its read loop and block the join, so clients
  // must be gone before this object is destroyed.
  ~ScriptedBroker() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Return codes 1 to 5 are the refusals that MQTT 3.1.1 defines; 9 lies outside them and must fall
// to the generic wording in both streams.
TEST(Connect, EveryRefusalCodeHasItsReason) {
  struct Case {
    unsigned char code;
    std::string word;
    std::string reason;
  } cases[] = {
      {1, "Connection Refused: unacceptable protocol version.", "protocol version (MQTTv311) not supported"},
      {2, "Connection Refused: identifier rejected.", "invalid client ID (\"trm_240102030405678_042\")"},
      {3, "Connection Refused: broker unavailable.", "MQTT service is unavailable"},
      {4, "Connection Refused: bad user name or password.", "User(\"bob\") and/or Password(\"********\") malformed"},
      {5, "Connection Refused: not authorised.",
       "not authorized -- invalid User(\"bob\") and/or Password(\"********\")"},
      {9, "Connection Refused: unknown reason.", "unknown error"},
  };
  for (const auto& c : cases) {
    // Converted to int because an unsigned char would be printed as a character.
    SCOPED_TRACE(int(c.code));
    ScriptedBroker fake(c.code);
    auto o = try_connect(settings("127.0.0.1", fake.port(), "conection_user = bob\nconection_pw = hunter22\n"));
    EXPECT_TRUE(o.connection_failure) << o.failure;
    EXPECT_EQ(o.out, " <" + c.word + ">\n");
    EXPECT_EQ(o.err, failure_block(c.reason));
    if (o.client) o.client->disconnect();
  }
}

// Separates a host that resolves but refuses the connection from a name that does not resolve. The
// .invalid domain is reserved for names that do not exist, so the second case needs no outside
// server. Neither case gets as far as a progress display.
TEST(Connect, OpeningFailuresAreToldApart) {
  const int closed_port = testing_support::free_port();
  struct Case {
    std::string host;
    int port;
    std::string reason;
  } cases[] = {
      {"127.0.0.1", closed_port, "could not connect to \"127.0.0.1:" + std::to_string(closed_port) + "\""},
      {"no-such-broker.invalid", 1883, "could not obtain IP Address of host \"no-such-broker.invalid\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto o = try_connect(settings(c.host, c.port));
    EXPECT_TRUE(o.connection_failure) << o.failure;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, failure_block(c.reason));
  }
}

TEST(Connect, SilentBrokerTimesOutWithTheFullProgressDisplay) {
  testing_support::SilentListener silent;
  ConnectOptions fast;
  // Short waits let the full series of passes finish quickly; the display is the same because it
  // counts passes and not seconds.
  fast.loop_wait_ms = 5;
  fast.pause_ns = 1'000'000;
  const auto start = std::chrono::steady_clock::now();
  auto o = try_connect(settings("127.0.0.1", silent.port()), fast);
  // A generous bound that tolerates a loaded machine but catches a wait far longer than the
  // shortened options allow.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_TRUE(o.connection_failure) << o.failure;
  EXPECT_EQ(o.out, "waiting connection....5...10 <timed-out>\n");
  EXPECT_EQ(o.err,
            "\n!!! mqtt connection failure: waited connection too long\n"
            "    (possible security setting mismatch)\n\n");
}

TEST(Connect, LateAcknowledgementShowsTheProgressSoFar) {
  // Passes of about 21 ms and an answer after 350 ms: the
  // acknowledgement comes between passes 10 and 19, after the first
  // progress mark and before the second.
  ScriptedBroker late(0, std::chrono::milliseconds(350));
  ConnectOptions slow;
  slow.loop_wait_ms = 1;
  // 1 ms of loop wait plus 20 ms of pause gives the 21 ms pass, and 350 / 21 is about 16, well
  // inside the window. Changing one of these numbers without the others can move the answer past a
  // progress mark.
  slow.pause_ns = 20'000'000;
  auto o = try_connect(settings("127.0.0.1", late.port()), slow);
  ASSERT_TRUE(o.client) << o.failure << o.err;
  EXPECT_EQ(o.out, "waiting connection. <Connection Accepted.>\nmqtt config/connection OK\n\n");
  EXPECT_EQ(o.err, "");
  o.client->disconnect();
}

// Warnings do not stop the attempt. With a closed port the run ends right after them, so the error
// stream holds the warnings followed by one known failure block. The limit is 23 characters: the
// ID ending in "w" passes and the one ending in "x" has 24. Underscores are accepted, "probe-1"
// has one unsafe character and gets the singular, and "probe 1-a" has two and gets the plural.
TEST(Connect, ClientIdWarnings) {
  const int closed_port = testing_support::free_port();
  const std::string long_warning = " too long (>23)\n";
  struct Case {
    std::string id;
    std::string warnings;
  } cases[] = {
      {"trm_240102030405678_042", ""},
      {"abcdefghijklmnopqrstuvw", ""},
      {"abcdefghijklmnopqrstuvwx", "!! WARNING: client ID (abcdefghijklmnopqrstuvwx) too long (>23)\n"},
      {"probe-1", "!! WARNING: client ID (probe-1) contains unsafe letter\n"},
      {"probe 1-a", "!! WARNING: client ID (probe 1-a) contains unsafe letters\n"},
      {"a-bcdefghijklmnopqrstuvwxyz123",
       "!! WARNING: client ID (a-bcdefghijklmnopqrstuvwxyz123) too long (>23)\n"
       "!! WARNING: client ID (a-bcdefghijklmnopqrstuvwxyz123) contains unsafe letter\n"},
      // 23 characters, 24 bytes: counted as characters.
      {"\xc3\xa9"
       "bcdefghijklmnopqrstuvw",
       "!! WARNING: client ID (\xc3\xa9"
       "bcdefghijklmnopqrstuvw) contains unsafe letter\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto o = try_connect(settings("127.0.0.1", closed_port, "", c.id));
    EXPECT_TRUE(o.connection_failure);
    const std::string reason = failure_block("could not connect to \"127.0.0.1:" + std::to_string(closed_port) + "\"");
    EXPECT_EQ(o.err, c.warnings + reason);
  }
}

TEST(Connect, ClientIdThatNoClientCanCarryIsReportedAsInvalid) {
  // The port is closed: an ID that went out to the network would end with
  // "could not connect" instead.
  const int closed_port = testing_support::free_port();
  struct Case {
    std::string id;
    std::string warning;
  } cases[] = {
      {"probe\tone", " contains unsafe letter\n"},
      {"probe\x01", " contains unsafe letter\n"},
      // U+FFFE, a non-character.
      {"probe\xef\xbf\xbe", " contains unsafe letter\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto o = try_connect(settings("127.0.0.1", closed_port, "", c.id));
    EXPECT_TRUE(o.connection_failure) << o.failure;
    EXPECT_EQ(o.out, "");
    // The warning is still written first, then the ID is refused with the same reason text that a
    // broker's return code 2 produces.
    EXPECT_EQ(o.err, "!! WARNING: client ID (" + c.id + ")" + c.warning +
                         failure_block("invalid client ID (\"" + c.id + "\")"));
  }
}

TEST(Connect, CleanSessionFlagDecidesWhetherTheBrokerKeepsMessages) {
  Broker broker;
  struct Case {
    std::string clean_line;
    bool kept;
  } cases[] = {{"clean = false\n", true}, {"clean = TRUE\n", false}, {"", false}};
  // The cases share one broker, so a fresh ID for each keeps a session stored by one case from
  // reaching the next.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clean_line);
    const std::string id = "session_" + std::to_string(n++);
    const Conf conf = settings("127.0.0.1", broker.port(), c.clean_line + "qos = 1\n", id);
    {
      // The broker handles SUBSCRIBE before the DISCONNECT that follows it.
      auto o = try_connect(conf);
      ASSERT_TRUE(o.client) << o.err;
      // Subscribed at QoS 1 because messages held for an absent client are those of QoS 1 and 2;
      // at QoS 0 the kept case could fail for the wrong reason.
      o.client->subscribe("t/session" + id, 1);
      o.client->disconnect();
    }
    {
      // The publisher needs an ID of its own. Connecting under the subscriber's ID with the
      // default clean session would discard the very session being tested.
      auto o = try_connect(settings("127.0.0.1", broker.port(), "", "pub_" + id));
      ASSERT_TRUE(o.client);
      bool acknowledged = false;
      o.client->set_publish_handler([&](int) { acknowledged = true; });
      ASSERT_EQ(o.client->publish("t/session" + id, "while away", 1, false, nullptr), MOSQ_ERR_SUCCESS);
      // Here the network loop runs by hand on this thread, so a plain bool is enough. Waiting for
      // the acknowledgement, at most 100 x 50 ms = 5 s, makes sure the broker has the message
      // before the subscriber returns.
      for (int i = 0; i < 100 && !acknowledged; ++i) o.client->loop(50);
      ASSERT_TRUE(acknowledged);
      o.client->disconnect();
    }
    // Same ID and clean flag as the first visit, and no new subscription: a message can arrive
    // here only if the broker kept the session.
    auto o = try_connect(conf);
    ASSERT_TRUE(o.client);
    std::vector<std::string> got;
    o.client->set_message_handler([&](const mosquitto_message& m) {
      // The payload has no terminating zero and belongs to the library during the callback, so it
      // is copied by its length.
      got.emplace_back(static_cast<const char*>(m.payload), static_cast<std::size_t>(m.payloadlen));
    });
    // A kept message comes at once; give a dropped one half a second.
    for (int i = 0; i < (c.kept ? 100 : 10) && got.empty(); ++i) o.client->loop(50);
    o.client->disconnect();
    EXPECT_EQ(got, c.kept ? std::vector<std::string>{"while away"} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace mqtt_common
