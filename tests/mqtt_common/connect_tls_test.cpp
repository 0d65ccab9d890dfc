// TLS: the CA file of the settings is the trust anchor and the broker's
// certificate must name the host that the settings give.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>

#include "mqtt_common/connect.hpp"
#include "support/broker.hpp"

namespace mqtt_common {
namespace {

using testing::HasSubstr;
using testing::Not;

using testing_support::Broker;
using testing_support::BrokerOptions;

struct Outcome {
  std::string out;
  std::string err;
  bool connected = false;
  bool connection_failure = false;
  bool io_failure = false;
  std::string failure;
};

Outcome attempt(const std::string& host, int port, const std::string& more) {
  const Conf conf = conf_parse_bytes("client_id = tls_client\nborker_host = " + host +
                                     "\nborker_port = " + std::to_string(port) + "\ntopic = t/tls\n" + more);
  Outcome o;
  std::ostringstream out, err;
  ConnectOptions fast;
  fast.loop_wait_ms = 50;
  fast.pause_ns = 1'000'000;
  try {
    Client client = connect(conf, out, err, fast);
    o.connected = true;
    client.disconnect();
  } catch (const ConnectionFailure& e) {
    o.connection_failure = o.io_failure = true;
    o.failure = e.what();
  } catch (const MqttIoError& e) {
    o.io_failure = true;
    o.failure = e.what();
  } catch (const std::exception& e) {
    o.failure = e.what();
  }
  o.out = out.str();
  o.err = err.str();
  return o;
}

BrokerOptions tls_broker(const std::string& server_name) {
  BrokerOptions options;
  options.tls_server_name = server_name;
  options.users = {{"tls_user", "tls-pass-77"}};
  return options;
}

TEST(ConnectTls, VerifiedBrokerAcceptsWithAndWithoutCredentials) {
  Broker broker(tls_broker("localhost"));
  const std::string ca = "cert_file = " + broker.ca_file().string() + "\n";
  auto with_credentials =
      attempt("localhost", broker.tls_port(), ca + "conection_user = tls_user\nconection_pw = tls-pass-77\n");
  EXPECT_TRUE(with_credentials.connected) << with_credentials.failure << with_credentials.err;
  EXPECT_EQ(with_credentials.out, " <Connection Accepted.>\nmqtt config/connection OK\n\n");
  EXPECT_EQ(with_credentials.err, "");

  // A CA file alone still means TLS: the handshake succeeds and the broker
  // then asks for credentials (return code 5), which shows that the TLS
  // listener was reached.
  auto without = attempt("localhost", broker.tls_port(), ca);
  EXPECT_TRUE(without.connection_failure) << without.failure;
  EXPECT_EQ(without.out, " <Connection Refused: not authorised.>\n");
  EXPECT_EQ(without.err,
            "\n!!! mqtt connection failure: not authorized -- invalid User(\"None\") and/or Password(\"None\")\n\n");
}

TEST(ConnectTls, CertificateForAnotherHostIsRejected) {
  Broker broker(tls_broker("broker.elsewhere.test"));
  const std::string ca = broker.ca_file().string();
  auto o = attempt("localhost", broker.tls_port(),
                   "cert_file = " + ca + "\nconection_user = tls_user\nconection_pw = tls-pass-77\n");
  EXPECT_TRUE(o.connection_failure) << o.failure;
  EXPECT_EQ(o.err, "\n!!! mqtt connection failure: bad cert file \"" + ca + "\"\n\n");
  EXPECT_THAT(o.out, Not(HasSubstr("OK")));
  EXPECT_THAT(o.err, Not(HasSubstr("tls-pass-77")));
}

TEST(ConnectTls, CertificateFromAnotherCaIsRejected) {
  Broker broker(tls_broker("localhost"));
  testing_support::TempDir other;
  const auto foreign = testing_support::make_test_certs(other.path(), "localhost");
  auto o = attempt("localhost", broker.tls_port(), "cert_file = " + foreign.ca_file.string() + "\n");
  EXPECT_TRUE(o.connection_failure) << o.failure;
  EXPECT_EQ(o.err, "\n!!! mqtt connection failure: bad cert file \"" + foreign.ca_file.string() + "\"\n\n");
}

TEST(ConnectTls, UnusableCaFileFailsBeforeAnyTraffic) {
  testing_support::TempDir dir;
  testing_support::write_bytes(dir / "not_a_cert.pem", "just text\n");
  // The port is closed: reaching the network would give "could not connect".
  const int closed_port = testing_support::free_port();
  for (const std::string& ca : {(dir / "missing.pem").string(), (dir / "not_a_cert.pem").string()}) {
    SCOPED_TRACE(ca);
    auto o = attempt("127.0.0.1", closed_port, "cert_file = " + ca + "\nconection_user = u\nconection_pw = p\n");
    EXPECT_TRUE(o.connection_failure) << o.failure;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "\n!!! mqtt connection failure: bad cert file \"" + ca + "\"\n\n");
  }
}

TEST(ConnectTls, CaFileNeverFallsBackToPlainText) {
  // A plain listener reached with a CA file set: whatever the credentials,
  // the client must not end up connected in plain text.
  Broker broker;
  testing_support::TempDir dir;
  const auto certs = testing_support::make_test_certs(dir.path(), "localhost");
  const std::string ca = "cert_file = " + certs.ca_file.string() + "\n";
  for (const std::string& more : {ca, ca + "conection_user = u\n", ca + "conection_user = u\nconection_pw = p\n"}) {
    SCOPED_TRACE(more);
    auto o = attempt("127.0.0.1", broker.port(), more);
    EXPECT_FALSE(o.connected) << o.out;
    EXPECT_TRUE(o.io_failure) << o.failure;
  }
}

TEST(ConnectTls, PlainClientAtATlsListenerTimesOut) {
  // Without a CA file the client speaks plain MQTT; the TLS listener never
  // acknowledges it, and the time-out names the likely mismatch.
  Broker broker(tls_broker("localhost"));
  auto o = attempt("localhost", broker.tls_port(), "conection_user = tls_user\nconection_pw = tls-pass-77\n");
  EXPECT_TRUE(o.connection_failure) << o.failure;
  EXPECT_EQ(o.out, "waiting connection....5...10 <timed-out>\n");
  EXPECT_EQ(o.err,
            "\n!!! mqtt connection failure: waited connection too long\n"
            "    (possible security setting mismatch)\n\n");
}

}  // namespace
}  // namespace mqtt_common
