// The connection wait of a run: a broker that acknowledges at once costs no
// pause between the acknowledgement and the first row, while a broker that
// never answers still ends the run through the time-out.

#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "forwarder/forwarder.hpp"
#include "support/broker.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing::HasSubstr;

using namespace std::chrono_literals;

struct RunResult {
  int status = -1;
  std::string out, err;
  std::chrono::steady_clock::duration took{};
};

RunResult run_with(const testing_support::TempDir& dir, int port, const mqtt_common::ConnectOptions& connect) {
  testing_support::write_bytes(dir / "mqtt_forwarder.conf",
                               "client_id = connect_test\nborker_host = 127.0.0.1\nborker_port = " +
                                   std::to_string(port) + "\ntopic = t/connect\nqos = 1\n");
  forwarder::RunOptions options;
  options.folder = dir.path();
  options.connect = connect;
  std::ostringstream out, err;
  RunResult r;
  const auto start = std::chrono::steady_clock::now();
  r.status = forwarder::run(options, out, err);
  r.took = std::chrono::steady_clock::now() - start;
  r.out = out.str();
  r.err = err.str();
  return r;
}

TEST(ForwardRunLibrary, PromptAcknowledgementSkipsThePause) {
  testing_support::Broker broker;
  testing_support::TempDir dir;
  const std::string queue = "a\a;\a{\"Seq\": 1}\nb\a;\a{\"Seq\": 2}\n";
  testing_support::write_bytes(dir / "mqtt_work.json", queue);
  // A pause far longer than the whole run: taken once after the
  // acknowledgement, it would show in the run's duration.
  mqtt_common::ConnectOptions connect;
  connect.pause_ns = std::chrono::nanoseconds(60s).count();
  const RunResult r = run_with(dir, broker.port(), connect);
  EXPECT_EQ(r.status, 0);
  EXPECT_LT(r.took, 30s);
  EXPECT_THAT(r.out, HasSubstr("## Connecting to \"127.0.0.1:" + std::to_string(broker.port()) +
                               "\"  <Connection Accepted.>\nmqtt config/connection OK\n\n"))
      << r.out;
  EXPECT_THAT(r.out, HasSubstr("        2 rows sent in total\n")) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testing_support::read_bytes(dir / "mqtt_last_sent"), "a\a;\a{\"Seq\": 1}\nb\a;\a{\"Seq\": 2}\n");
}

TEST(ForwardRunLibrary, SilentBrokerStillTimesOut) {
  testing_support::SilentListener silent;
  testing_support::TempDir dir;
  const std::string queue = "a\a;\a{\"Seq\": 1}\n";
  testing_support::write_bytes(dir / "mqtt_work.json", queue);
  mqtt_common::ConnectOptions connect;
  connect.loop_wait_ms = 5;
  connect.pause_ns = 1'000'000;
  const RunResult r = run_with(dir, silent.port(), connect);
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr("waiting connection....5...10 <timed-out>\nError in connecting mqtt\n")) << r.out;
  EXPECT_THAT(r.err, HasSubstr("waited connection too long")) << r.err;
  EXPECT_EQ(testing_support::read_bytes(dir / "mqtt_work.json"), queue);
}

}  // namespace
