// Delivery under stress: a broker that stops answering, a broker that
// restarts mid-run, more rows than there are message ids, and pacing.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "install.hpp"
#include "support/broker.hpp"
#include "support/durable_subscriber.hpp"
#include "support/lines.hpp"

namespace {

using testing::HasSubstr;

using namespace std::chrono_literals;
using forwarder_e2e::Install;
using forwarder_e2e::queue_line;
using forwarder_e2e::TOPIC;
using testing_support::Broker;
using testing_support::DurableSubscriber;
using testing_support::lines_of;

// A row whose payload carries its number and `pad` bytes of padding.
std::string padded_row(int n, std::size_t pad) {
  return "{\"Tag\":\"t\",\"MeasureTime\":\"m\",\"Seq\":" + std::to_string(n) + ",\"Pad\":\"" + std::string(pad, 'p') +
         "\"}";
}

int seq_of(const std::string& payload) {
  static const std::regex seq("\"Seq\": ([0-9]+)");
  std::smatch m;
  if (!std::regex_search(payload, m, seq)) return -1;
  return std::stoi(m[1]);
}

std::string queue_of(int from, int to, std::size_t pad) {
  std::string q;
  for (int i = from; i < to; ++i) q += queue_line("t", padded_row(i, pad));
  return q;
}

std::size_t line_count(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The broker stops answering mid-run: the run waits the whole hold time for
// acknowledgements, keeps every row they did not come for and says so.
TEST(ForwarderDelivery, UnacknowledgedRowsStayInTheQueue) {
  Broker broker;
  testing_support::SubscriberOptions so;
  so.qos = 1;
  testing_support::Subscriber sub(broker.port(), TOPIC, so);
  Install in;
  in.settings(broker.port(), "qos = 1\nlimit_kbytes_s = 5\n");  // about ten 500-byte rows a second
  const int rows = 12;
  const std::string queue = queue_of(0, rows, 440);
  in.write("mqtt_work.json", queue);

  auto t0 = std::chrono::steady_clock::now();
  auto running = std::async(std::launch::async, [&] { return in.run(); });
  // Stop the broker once the first rows went through it, with about a
  // second of rows still to come (a fixed sleep misses them on a busy
  // machine, where the start of the run takes longer).
  const bool started = sub.wait_for(2, 20000ms);
  ASSERT_EQ(::kill(broker.pid(), SIGSTOP), 0);
  auto r = running.get();
  ASSERT_TRUE(started) << r.out << r.err;
  auto took = std::chrono::steady_clock::now() - t0;
  ::kill(broker.pid(), SIGCONT);

  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("       12 rows sent in total\n")) << r.out;
  EXPECT_GE(took, 5s) << "the QoS 1 hold of 5 s was not waited out";
  const std::string sent = in.exists("mqtt_last_sent") ? in.read("mqtt_last_sent") : "";
  const std::size_t confirmed = line_count(sent);
  ASSERT_GE(confirmed, 1u);
  ASSERT_LT(confirmed, static_cast<std::size_t>(rows));
  const std::size_t kept = rows - confirmed;
  EXPECT_EQ(r.err, "!! " + std::to_string(kept) +
                       " of 12 rows not confirmed by the broker; they stay in "
                       "\"mqtt_work.json\" for the next run\n");
  EXPECT_EQ(sent, queue.substr(0, sent.size()));
  EXPECT_EQ(in.read("mqtt_work.json"), queue.substr(sent.size()));
  EXPECT_FALSE(in.exists("mqtt_temp.json"));

  // The next run sends the rest; every row has then arrived.
  r = in.run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(in.read("mqtt_work.json"), "");
  EXPECT_EQ(in.read("mqtt_last_sent"), queue.substr(sent.size()));
  ASSERT_TRUE(sub.wait_for(rows, 10s));
  std::set<int> seen;
  for (const auto& p : sub.payloads()) seen.insert(seq_of(p));
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(rows));
}

// The broker restarts while rows go out: nothing is lost. The subscriber
// holds a persistent session and the broker keeps it on disk, so every row
// that the broker acknowledged reaches it. The restart comes once the
// subscriber has seen the first rows, and the test checks that it fell
// inside the run: rows had arrived before it, and a subscriber that joins
// the restarted broker (with a clean session, so it gets only what is
// published from then on) receives rows of the same run.
TEST(ForwarderDelivery, BrokerRestartMidRunLosesNoRow) {
  testing_support::TempDir store;
  testing_support::BrokerOptions bo;
  bo.extra_config = "persistence true\npersistence_location " + store.path().string() + "/\nautosave_interval 1\n";
  Broker broker(bo);
  const std::string sub_id = "fwd_durable_" + std::to_string(::getpid());
  auto sub = std::make_unique<DurableSubscriber>(broker.port(), TOPIC, sub_id);
  Install in;
  in.settings(broker.port(), "qos = 1\nlimit_kbytes_s = 30\n");  // about three seconds of rows
  const int rows = 300;
  const std::string queue = queue_of(0, rows, 250);
  in.write("mqtt_work.json", queue);

  auto running = std::async(std::launch::async, [&] { return in.run(); });
  const std::size_t restart_after = 50;
  const bool started = sub->wait_for(restart_after, 20000ms);
  broker.stop();
  std::set<int> before;
  for (const auto& p : sub->payloads()) before.insert(seq_of(p));
  broker.start();
  testing_support::Subscriber after(broker.port(), TOPIC);
  auto r = running.get();
  ASSERT_TRUE(started) << "the subscriber saw " << before.size() << " rows in 20 s\n" << r.out << r.err;
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_LT(before.size(), static_cast<std::size_t>(rows)) << "every row had arrived before the restart";
  EXPECT_TRUE(after.wait_for(1, 5000ms)) << "the run sent no row through the restarted broker\n" << r.out << r.err;
  const std::string first_sent = in.read("mqtt_last_sent");
  EXPECT_EQ(first_sent, queue.substr(0, first_sent.size()));
  EXPECT_EQ(in.read("mqtt_work.json"), queue.substr(first_sent.size()));

  // Whatever the first run could not confirm goes out with the next one.
  if (line_count(first_sent) < static_cast<std::size_t>(rows)) {
    r = in.run();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  EXPECT_EQ(in.read("mqtt_work.json"), "");

  std::set<int> seen;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (seen.size() < static_cast<std::size_t>(rows) && std::chrono::steady_clock::now() < until) {
    sub->wait_for(sub->payloads().size() + 1, 500ms);
    seen.clear();
    for (const auto& p : sub->payloads()) seen.insert(seq_of(p));
  }
  std::vector<int> missing;
  for (int i = 0; i < rows; ++i) {
    if (!seen.count(i)) missing.push_back(i);
  }
  EXPECT_TRUE(missing.empty()) << missing.size() << " rows lost, the first " << missing.front() << "\n"
                               << r.out << r.err;
}

// More rows than message ids: every row arrives exactly once at QoS 1 and 2.
TEST(ForwarderDelivery, HundredThousandRowsArriveExactlyOnce) {
  Broker broker;
  const int rows = 100000;
  std::string queue;
  queue.reserve(rows * 24);
  for (int i = 0; i < rows; ++i) queue += queue_line("t", "{\"Seq\":" + std::to_string(i) + "}");
  for (int qos : {1, 2}) {
    SCOPED_TRACE("qos " + std::to_string(qos));
    testing_support::SubscriberOptions so;
    so.qos = qos;
    testing_support::Subscriber sub(broker.port(), TOPIC, so);
    Install in;
    in.settings(broker.port(), "qos = " + std::to_string(qos) + "\n");
    in.write("mqtt_work.json", queue);
    auto r = in.run();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out, HasSubstr("Tag = \"t\"                       100000 rows sent\n   100000 rows sent in total\n"))
        << r.out;
    EXPECT_EQ(in.read("mqtt_work.json"), "");
    EXPECT_EQ(in.read("mqtt_last_sent"), queue);
    ASSERT_TRUE(sub.wait_for(rows, 60s)) << sub.payloads().size() << " received";
    std::this_thread::sleep_for(200ms);  // room for a duplicate to show
    auto got = sub.payloads();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(rows));
    std::vector<char> seen(rows, 0);
    for (const auto& p : got) {
      int n = std::stoi(p.substr(std::string("{\"Seq\": ").size()));
      ASSERT_TRUE(n >= 0 && n < rows) << p;
      ASSERT_FALSE(seen[n]) << "row " << n << " arrived twice";
      seen[n] = 1;
    }
  }
}

// The payload bytes go out at the configured limit.
TEST(ForwarderDelivery, PacingHoldsTheRateLimit) {
  Broker broker;
  Install in;
  in.settings(broker.port(), "limit_kbytes_s = 10\n");
  // 25 payloads of exactly 1000 bytes: 2.5 seconds at 10 kbytes/s.
  const std::string probe = "{\"Tag\": \"t\", \"MeasureTime\": \"m\", \"Seq\": 10, \"Pad\": \"\"}";
  const std::size_t pad = 1000 - probe.size();
  in.write("mqtt_work.json", queue_of(10, 35, pad));
  auto t0 = std::chrono::steady_clock::now();
  auto r = in.run();
  auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_EQ(r.status, 0) << r.err;
  auto out = lines_of(r.out);
  ASSERT_FALSE(out.empty());
  std::smatch m;
  ASSERT_TRUE(
      std::regex_match(out.back(), m, std::regex(R"( +25\.000 kbytes in ([0-9.]+) seconds = ([0-9.]+) kbytes/s)")))
      << out.back();
  const double seconds = std::stod(m[1]), rate = std::stod(m[2]);
  // The last row's pause is part of the sending time.
  EXPECT_NEAR(seconds, 2.5, 0.15);
  EXPECT_NEAR(rate, 10.0, 0.6);
  EXPECT_GE(took, 2.4);
}

}  // namespace
