// The run against a broker that stops answering while rows go out: once the
// rows behind the confirmed prefix fill the limit and no acknowledgement
// comes, sending stops as a network failure and the unconfirmed rows stay.

#include <signal.h>

#include <chrono>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>

#include "forwarder/forwarder.hpp"
#include "support/broker.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing::HasSubstr;
using testing::Not;

using namespace std::chrono_literals;

TEST(ForwardRunLibrary, StalledAcknowledgementsStopTheSending) {
  testing_support::Broker broker;
  testing_support::TempDir dir;
  testing_support::write_bytes(
      dir / "mqtt_forwarder.conf",
      "client_id = stall_test\nborker_host = 127.0.0.1\nborker_port = " + std::to_string(broker.port()) +
          "\ntopic = t/stall\nqos = 1\nlimit_kbytes_s = 2\n");  // 4 rows/s
  std::string queue;
  for (int i = 0; i < 20; ++i) {
    queue += "t\a;\a{\"Seq\":" + std::to_string(i) + ",\"Pad\":\"" + std::string(480, 'p') + "\"}\n";
  }
  testing_support::write_bytes(dir / "mqtt_work.json", queue);

  forwarder::RunOptions options;
  options.folder = dir.path();
  options.max_open = 4;
  options.stall = 300ms;
  std::ostringstream out, err;
  auto running = std::async(std::launch::async, [&] { return forwarder::run(options, out, err); });
  // Stop the broker once it has seen the client connect.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (broker.log().find("as stall_test") == std::string::npos && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(::kill(broker.pid(), SIGSTOP), 0);
  const int status = running.get();
  ::kill(broker.pid(), SIGCONT);

  EXPECT_EQ(status, 0);
  const std::string o = out.str();
  // Connected, started the tag's line, then stopped on the same line.
  EXPECT_THAT(o, HasSubstr("mqtt config/connection OK\n\nTag = \"t\"")) << o;
  EXPECT_EQ(o.substr(o.size() - 25), "Error in connecting mqtt\n") << o;
  EXPECT_THAT(o, Not(HasSubstr("rows sent in total"))) << o;
  // Sending stopped within the limit: at most 4 rows behind the prefix.
  const std::string sent =
      std::filesystem::exists(dir / "mqtt_last_sent") ? testing_support::read_bytes(dir / "mqtt_last_sent") : "";
  const std::string left = testing_support::read_bytes(dir / "mqtt_work.json");
  EXPECT_EQ(sent + left, queue);
  EXPECT_LT(sent.size(), queue.size() / 2);
  EXPECT_THAT(err.str(), HasSubstr(" rows not confirmed by the broker; they stay in \"mqtt_work.json\"")) << err.str();
}

}  // namespace
