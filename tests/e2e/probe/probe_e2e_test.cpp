// Runs the built mqtt_conf_probe in a fresh folder against real brokers.

#include <mosquitto.h>

#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

#include "support/broker.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace {

using testing::HasSubstr;
using testing::Not;

using testing_support::Broker;
using testing_support::BrokerOptions;
using testing_support::TempDir;

// The form the probe takes as generated is "trm_", 15 digits, "_" and 3 digits; only such an ID
// leads to the loopback test.
const std::string GENERATED_ID = "trm_240102030405678_042";
// The second client's ID keeps the first 20 characters of the first one and puts "sub" in place of
// the final "042".
const std::string SECOND_ID = "trm_240102030405678_sub";
const std::string TEST_MESSAGE = "{\"test_data1\": 123, \"test_data2\": \"abc\", \"test_data3\": \"loopback OK\"}";

// `more` goes in as it is after the topic line, so callers must end each of its lines with a
// newline. The key spelling "borker_" is the one the probe itself uses in its listing and error
// messages.
std::string settings_text(int port, const std::string& topic, const std::string& more = "",
                          const std::string& client_id = GENERATED_ID) {
  return "client_id = " + client_id + "\nborker_host = 127.0.0.1\nborker_port = " + std::to_string(port) +
         "\ntopic = " + topic + "\n" + more;
}

// Start of the expected standard output. Strings are quoted and the port is bare; `tail` holds the
// optional settings, where an unset key shows as None but a key set to nothing shows as "".
std::string listing(int port, const std::string& topic, const std::string& tail = "",
                    const std::string& client_id = GENERATED_ID) {
  return "\n## mqtt config read from file\nclient_id = \"" + client_id +
         "\"\nborker_host = \"127.0.0.1\"\nborker_port = " + std::to_string(port) + "\ntopic = \"" + topic + "\"\n" +
         tail;
}

// The leading space belongs to the broker's answer, so after "## Try to connect: " two spaces are
// expected. When no broker answers, there is just one.
const std::string ACCEPTED = " <Connection Accepted.>\nmqtt config/connection OK\n\n";

// The temporary folder becomes the working directory, so the probe finds its default settings
// file, or a relative name in `args`, there and nowhere else.
util::ProcessResult run_probe(const TempDir& dir, const std::vector<std::string>& args = {}) {
  util::RunOptions options;
  options.cwd = dir.path();
  return util::run_process(MQTT_CONF_PROBE_BIN, args, options);
}

// Publishes one retained message and waits until the broker has it.
void publish_retained(int port, const std::string& topic, const std::string& payload) {
  // The ASSERT macros below return from this helper only, so a failure here marks the test as
  // failed but does not stop its body.
  mosquitto_lib_init();
  mosquitto* m = mosquitto_new("retain_setter", true, nullptr);
  ASSERT_EQ(mosquitto_connect(m, "127.0.0.1", port, 60), MOSQ_ERR_SUCCESS);
  int mid = 0;
  ASSERT_EQ(mosquitto_publish(m, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, true),
            MOSQ_ERR_SUCCESS);
  // No network thread runs for this client, so these calls carry the connection and the QoS 1
  // exchange. Each waits up to 50 ms for traffic, about half a second in all.
  for (int i = 0; i < 10; ++i) mosquitto_loop(m, 50, 1);
  mosquitto_disconnect(m);
  mosquitto_destroy(m);
  // A subscriber that arrives after the publish can get the message only if the broker retained
  // it.
  testing_support::Subscriber check(port, topic);
  ASSERT_TRUE(check.wait_for(1, std::chrono::seconds(5))) << "retained message not stored";
}

// Stops the broker, so that its log is complete, and looks for `text` in it.
bool log_shows(Broker& broker, const std::string& text) {
  broker.stop();
  return broker.log().find(text) != std::string::npos;
}

TEST(ProbeRun, LoopbackPrintsOneMessageLine) {
  Broker broker;
  TempDir dir;
  // The three empty values must be listed as "", not None. The qos of 1 comes back as the number
  // after the topic in the message line; without that setting it is 0.
  testing_support::write_bytes(
      dir / "mqtt_forwarder.conf",
      settings_text(broker.port(), "t/loop", "conection_user = \nconection_pw = \ncert_file = \nqos = 1\n"));
  const auto r = run_probe(dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, listing(broker.port(), "t/loop",
                           "conection_user = \"\"\nconection_pw = \"\"\ncert_file = \"\"\nqos = 1\n") +
                       "\n## Try to connect: " + ACCEPTED + "## Try to connect the 2nd for subscribe: " + ACCEPTED +
                       "## Loopback test: \"" + GENERATED_ID + "\" -->> \"" + SECOND_ID + "\"\n" + "t/loop 1 " +
                       TEST_MESSAGE + "\n");
  broker.stop();
  EXPECT_THAT(broker.log(), HasSubstr("Client " + GENERATED_ID + " disconnected.")) << broker.log();
  EXPECT_THAT(broker.log(), HasSubstr("Client " + SECOND_ID + " disconnected.")) << broker.log();
}

TEST(ProbeRun, RetainedMessageIsPrintedBeforeTheTestMessage) {
  Broker broker;
  // The payload mixes a valid two-byte UTF-8 character with the byte 0xff, which is never valid
  // UTF-8. The first must be printed unchanged, the second as the four characters \xff.
  publish_retained(broker.port(), "t/retained", "kept \xc3\xa4 \xff");
  TempDir dir;
  testing_support::write_bytes(dir / "elsewhere.conf", settings_text(broker.port(), "t/retained"));
  // Only the first argument counts, as the name of the settings file.
  const auto r = run_probe(dir, {"elsewhere.conf", "ignored-argument"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The retained message was published with QoS 1 but is printed with 0, because delivery uses the
  // lower of the publishing and the subscribing QoS.
  const std::string tail = "## Loopback test: \"" + GENERATED_ID + "\" -->> \"" + SECOND_ID + "\"\n" +
                           "t/retained 0 kept \xc3\xa4 \\xff\nt/retained 0 " + TEST_MESSAGE + "\n";
  // Without this check a shorter output would wrap the unsigned subtraction below and make substr
  // throw.
  ASSERT_GE(r.out.size(), tail.size()) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
}

// The admitted prefix is 22 characters, "trm_240102030405678_04". The first ID matches it, while
// the second has "s" as its 21st character and is refused.
TEST(ProbeRun, SecondClientRefusedDisconnectsTheFirst) {
  BrokerOptions options;
  // Only client IDs that begin like the first client's are admitted.
  options.extra_config = "clientid_prefixes " + GENERATED_ID.substr(0, 22) + "\n";
  Broker broker(options);
  TempDir dir;
  testing_support::write_bytes(dir / "mqtt_forwarder.conf", settings_text(broker.port(), "t/refused"));
  const auto r = run_probe(dir);
  // A refused connection still ends with status 0; the failure shows only in the texts.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            listing(broker.port(), "t/refused", "conection_user = None\nconection_pw = None\ncert_file = None\n") +
                "\n## Try to connect: " + ACCEPTED +
                "## Try to connect the 2nd for subscribe:  <Connection Refused: not authorised.>\n"
                "Error in connecting mqtt\n");
  EXPECT_EQ(r.err,
            "\n!!! mqtt connection failure: not authorized -- invalid User(\"None\") and/or Password(\"None\")\n\n");
  EXPECT_TRUE(log_shows(broker, "Client " + GENERATED_ID + " disconnected.")) << broker.log();
}

TEST(ProbeRun, ClientIdNotOfTheGeneratedFormSkipsTheLoopback) {
  Broker broker;
  // Each ID breaks the form in one place: 14 digits instead of 15, four final digits instead of
  // three, a wrong first letter.
  for (const std::string id : {"trm_24010203040567_042", "trm_240102030405678_0420", "xrm_240102030405678_042"}) {
    SCOPED_TRACE(id);
    TempDir dir;
    testing_support::write_bytes(dir / "mqtt_forwarder.conf", settings_text(broker.port(), "t/skip", "", id));
    const auto r = run_probe(dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              listing(broker.port(), "t/skip", "conection_user = None\nconection_pw = None\ncert_file = None\n", id) +
                  "\n## Try to connect: " + ACCEPTED + "## Skip Loopback test\n   The client ID (" + id +
                  ") doesn't seem auto-generated.\n");
  }
  // One broker serves all three runs, so its log is read once, after the loop.
  broker.stop();
  const std::string log = broker.log();
  for (const std::string id : {"trm_24010203040567_042", "trm_240102030405678_0420", "xrm_240102030405678_042"})
    EXPECT_THAT(log, HasSubstr("Client " + id + " disconnected.")) << log;
  EXPECT_THAT(log, Not(HasSubstr("_sub"))) << "a second client connected";
}

TEST(ProbeRun, PasswordTextAppearsNowhere) {
  const std::string password = "pr0be-Secret-Word";
  BrokerOptions options;
  options.users = {{"prober", password}};
  Broker broker(options);
  struct Case {
    std::string pw;
    bool loopback;
  } cases[] = {{password, true}, {password + "x", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pw);
    TempDir dir;
    testing_support::write_bytes(
        dir / "mqtt_forwarder.conf",
        settings_text(broker.port(), "t/pw", "conection_user = prober\nconection_pw = " + c.pw + "\n"));
    const auto r = run_probe(dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // The mask has eight asterisks for passwords of 17 and 18 characters, so it does not give away
    // the length.
    EXPECT_THAT(r.out, HasSubstr("conection_pw = \"********\"\n")) << r.out;
    EXPECT_THAT((r.out + r.err), Not(HasSubstr(password))) << r.out << r.err;
    // Both sides are bools: the test message must appear exactly when the password is right.
    EXPECT_EQ(r.out.find("t/pw 0 " + TEST_MESSAGE) != std::string::npos, c.loopback) << r.out;
    if (!c.loopback) {
      EXPECT_THAT(r.err, HasSubstr("Password(\"********\")")) << r.err;
      EXPECT_THAT(r.out, HasSubstr("Error in connecting mqtt\n"));
    }
  }
}

TEST(ProbeRun, FailedFirstConnection) {
  TempDir dir;
  const int closed_port = testing_support::free_port();
  testing_support::write_bytes(dir / "mqtt_forwarder.conf", settings_text(closed_port, "t/none"));
  const auto r = run_probe(dir);
  // Even with no broker to reach, the status is 0; status 1 is expected for bad settings.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, listing(closed_port, "t/none", "conection_user = None\nconection_pw = None\ncert_file = None\n") +
                       "\n## Try to connect: Error in connecting mqtt\n");
  EXPECT_EQ(r.err, "\n!!! mqtt connection failure: could not connect to \"127.0.0.1:" + std::to_string(closed_port) +
                       "\"\n\n");
}

// No broker is started, since the probe must give up before connecting. The empty output shows
// that even the listing waits until the settings have passed.
TEST(ProbeRun, BadSettingsEndWithStatusOneBeforeAnyOutput) {
  struct Case {
    std::string file;  // empty: no settings file at all
    std::vector<std::string> args;
    std::string err_part;
  } cases[] = {
      {"", {}, "mqtt_forwarder.conf"},
      {"", {"other.conf"}, "other.conf"},
      {settings_text(1883, "t") + "borker_port = 0\n", {}, "bad value \"0\" for borker_port\n"},
      {"borker_host = h\n", {}, "mqtt_conf[\"client_id\"] missing\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err_part);
    TempDir dir;
    if (!c.file.empty()) testing_support::write_bytes(dir / "mqtt_forwarder.conf", c.file);
    const auto r = run_probe(dir, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr(c.err_part)) << r.err;
  }
}

}  // namespace
