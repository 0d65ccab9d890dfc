// The broker stopped and started again while the forwarder publishes at
// QoS 1 and 2: no row is lost. The outage must fall inside the publishing
// (some rows out before it, the run still going), or the test proves
// nothing. The broker keeps its sessions across the restart
// (persistence) and the subscriber's session is persistent, so whatever
// the broker accepted reaches the subscriber; what it did not accept must
// still be in the work queue, and a second run sends it.

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <iostream>
#include <ostream>
#include <thread>

#include "forwarder_fixture.hpp"
#include "support/broker.hpp"
#include "support/durable_subscriber.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace reliability;
using testing_support::Broker;
using testing_support::BrokerOptions;
using testing_support::DurableSubscriber;
using testing_support::TempDir;

struct Outage {
  const char* name;
  int stop_after_ms;  // from the forwarder's start
  int down_ms;
  int qos;
};

void PrintTo(const Outage& v, std::ostream* os) { *os << v.name; }

class BrokerRestart : public ::testing::TestWithParam<Outage> {};

TEST_P(BrokerRestart, NoRowLost) {
  TempDir state;
  BrokerOptions options;
  options.extra_config = "persistence true\npersistence_location " + state.path().string() + "/\n";
  Broker broker(options);
  DurableSubscriber sub(broker.port(), "reliability/restart", "rel_restart_sub");

  TempDir dir;
  // 2 kbytes/s and rows of about 250 bytes: eight rows a second, so the
  // run of 40 rows lasts about five seconds and the outage falls inside it.
  QueueContent content;
  content.rows_per_tag = 20;
  content.limit_kbytes_s = 2;
  content.payload_bytes = 160;
  content.qos = GetParam().qos;
  const auto seqs = make_forwarder_install(dir.path(), broker.port(), "reliability/restart", "rel_restart", content);

  util::ProcessResult first;
  std::atomic<bool> first_done{false};
  std::thread run([&] {
    first = plain_run(forwarder(dir.path()));
    first_done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(GetParam().stop_after_ms));
  const std::size_t before_outage = count_seqs(sub.payloads()).size();
  const bool running_at_stop = !first_done;
  broker.stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(GetParam().down_ms));
  broker.start();
  const bool running_at_start = !first_done;
  run.join();
  EXPECT_EQ(first.status, 0) << first.out << first.err;
  // The outage overlapped the publishing.
  EXPECT_GT(before_outage, 0u) << "no row was out before the broker stopped";
  EXPECT_LT(before_outage, seqs.size()) << "every row was out before the broker stopped";
  EXPECT_TRUE(running_at_stop && running_at_start) << "the run was over before the broker came back";

  auto queued_after_first = queued_seqs(dir / "mqtt_work.json");
  // Every row that left the queue must have reached the broker.
  auto all_left_rows_arrived = [&](const std::vector<std::string>& payloads) {
    auto received = count_seqs(payloads);
    for (int s : seqs)
      if (!queued_after_first.count(s) && !received.count(s)) return false;
    return true;
  };
  EXPECT_TRUE(sub.wait_until(all_left_rows_arrived, std::chrono::seconds(15)))
      << "rows left the queue without reaching the broker; first run:\n"
      << first.out << first.err;

  // A second run sends what stayed.
  auto second = plain_run(forwarder(dir.path()));
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  auto everything_arrived = [&](const std::vector<std::string>& payloads) {
    return count_seqs(payloads).size() == seqs.size();
  };
  EXPECT_TRUE(sub.wait_until(everything_arrived, std::chrono::seconds(15)));
  auto received = count_seqs(sub.payloads());
  int lost = 0;
  for (int s : seqs) lost += received.count(s) ? 0 : 1;
  EXPECT_EQ(lost, 0);
  EXPECT_TRUE(queued_seqs(dir / "mqtt_work.json").empty());
  std::cout << "broker outage " << GetParam().name << ": rows " << seqs.size() << ", out before the outage "
            << before_outage << ", left in the queue by the first run " << queued_after_first.size() << ", rows lost "
            << lost << "\n";
}

INSTANTIATE_TEST_SUITE_P(Outages, BrokerRestart,
                         ::testing::Values(Outage{"mid_run_qos1", 1500, 1500, 1},
                                           Outage{"near_the_end_qos1", 3500, 800, 1},
                                           Outage{"mid_run_qos2", 1500, 1500, 2},
                                           Outage{"near_the_end_qos2", 3500, 800, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
