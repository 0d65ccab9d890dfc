// The forwarder stopped while a paced QoS 1 run goes out: SIGTERM and
// SIGINT end the sending in order (the rows in flight are confirmed, the
// confirmed ones leave the queue, status 128 + the signal); after a
// SIGKILL the next run finds in the temp file what the killed one had
// confirmed. Either way the next run sends only the rest: the rows that
// reach the broker twice are at most those in flight at the stop.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iostream>
#include <ostream>
#include <sys/wait.h>
#include <thread>

#include "forwarder_fixture.hpp"
#include "support/broker.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

using testing::HasSubstr;
using testing::Not;

namespace fs = std::filesystem;
using namespace reliability;
using testing_support::Broker;
using testing_support::Subscriber;
using testing_support::TempDir;

// The forwarder started in `dir` without waiting for it; its output goes
// to files there.
pid_t start_forwarder(const fs::path& dir) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  char* argv[] = {const_cast<char*>(MQTT_FORWARDER_BIN), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, MQTT_FORWARDER_BIN, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start the forwarder");
  return pid;
}

struct Stop {
  const char* name;
  int signal;
  bool orderly;  // ends through its own handling (SIGTERM, SIGINT)
};

void PrintTo(const Stop& v, std::ostream* os) { *os << v.name; }

class ForwarderStop : public ::testing::TestWithParam<Stop> {};

TEST_P(ForwarderStop, TheNextRunSendsOnlyWhatWasNotConfirmed) {
  const Stop& stop = GetParam();
  Broker broker;
  const std::string topic = std::string("reliability/stop/") + stop.name;
  Subscriber sub(broker.port(), topic);
  TempDir dir;
  // 20 kbytes/s and rows of about 250 bytes: 80 rows a second for 300 rows.
  QueueContent content;
  content.rows_per_tag = 150;
  content.limit_kbytes_s = 20;
  content.payload_bytes = 160;
  const auto seqs = make_forwarder_install(dir.path(), broker.port(), topic, std::string("stop_") + stop.name, content);
  const std::string queue = testing_support::read_bytes(dir / "mqtt_work.json");

  const pid_t pid = start_forwarder(dir.path());
  ASSERT_TRUE(sub.wait_for(80, std::chrono::seconds(20))) << "the run did not get going";
  ASSERT_EQ(::kill(pid, stop.signal), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  const std::string out = testing_support::read_bytes(dir / "out.txt");
  const std::string err = testing_support::read_bytes(dir / "err.txt");
  if (stop.orderly) {
    ASSERT_TRUE(WIFEXITED(status)) << out << err;
    EXPECT_EQ(WEXITSTATUS(status), 128 + stop.signal) << out << err;
    EXPECT_THAT(err, HasSubstr(std::string("!! ") + stop.name + ": sending stopped\n")) << err;
    EXPECT_THAT(out, Not(HasSubstr("Error in connecting mqtt"))) << out;
    // The confirmed rows left the queue in order; the rest stayed.
    const std::string sent = testing_support::read_bytes(dir / "mqtt_last_sent");
    EXPECT_FALSE(sent.empty());
    EXPECT_EQ(sent + testing_support::read_bytes(dir / "mqtt_work.json"), queue);
    EXPECT_FALSE(fs::exists(dir / "mqtt_temp.json"));
  } else {
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(testing_support::read_bytes(dir / "mqtt_work.json"), queue);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::size_t in_flight_bound = 20;
  const std::size_t before_next = sub.payloads().size();

  const auto next = plain_run(forwarder(dir.path()));
  EXPECT_EQ(next.status, 0) << next.out << next.err;
  if (!stop.orderly) {
    EXPECT_THAT(next.err, HasSubstr("!! the last run ended before its rotation: the ")) << next.err;
  }
  auto all_arrived = [&] { return count_seqs(sub.payloads()).size() == seqs.size(); };
  for (int i = 0; i < 100 && !all_arrived(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto [lost, twice] = arrivals(seqs, sub.payloads());
  EXPECT_EQ(lost, 0);
  if (stop.orderly) {
    EXPECT_EQ(twice, 0) << "rows in flight at an orderly stop are confirmed before it ends";
  } else {
    EXPECT_LE(static_cast<std::size_t>(twice), in_flight_bound);
  }
  EXPECT_EQ(testing_support::read_bytes(dir / "mqtt_work.json"), "");
  std::cout << "stopped by " << stop.name << " after " << before_next << " of " << seqs.size() << " rows: rows lost "
            << lost << ", rows sent twice " << twice << "\n";
}

INSTANTIATE_TEST_SUITE_P(Signals, ForwarderStop,
                         ::testing::Values(Stop{"SIGTERM", SIGTERM, true}, Stop{"SIGINT", SIGINT, true},
                                           Stop{"SIGKILL", SIGKILL, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
