// The forwarder killed (SIGKILL) at its file operations (reading the queue,
// writing the temp file, each step of the rotation) and at its socket
// writes (while publishing), and given a full disk at each of its file
// writes; then a normal run. For every point: no queue row is lost (each
// reached the broker or is still in the work queue), and the rows that
// reach the broker twice are at most those that the stopped run had put in
// flight.

#ifdef MQTT_FORWARDER_BIN

#include <gtest/gtest.h>

#include <ostream>
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "forwarder_fixture.hpp"
#include "support/broker.hpp"
#include "support/temp_dir.hpp"
#include "trace.hpp"

namespace {

namespace fs = std::filesystem;
using namespace reliability;
using testing_support::Broker;
using testing_support::Subscriber;
using testing_support::TempDir;

struct Scenario {
  const char* name;
  QueueSpec spec;
};

void PrintTo(const Scenario& v, std::ostream* os) { *os << v.name; }

struct Tally {
  std::atomic<int> tried{0}, killed{0}, lost{0}, duplicates{0};
};

// A call on one of the queue or settings files: by an fd decoded to its
// path, or by a relative path (the forwarder works in its folder).
bool file_op_in(const TracedCall& c, const fs::path& dir) {
  if (c.name == "execve") return false;
  // A message on standard error that names a queue file is no file operation.
  if (c.text.find("<pipe:[") != std::string::npos) return false;
  return c.text.find(dir.string() + "/mqtt_") != std::string::npos || c.text.find("\"./mqtt_") != std::string::npos ||
         c.text.find("\"mqtt_") != std::string::npos;
}

bool socket_write(const TracedCall& c) {
  return (c.name == "write" || c.name == "sendto" || c.name == "sendmsg") &&
         c.text.find("socket:[") != std::string::npos;
}

// One point: the stopped run, a normal run, and the checks.
void try_point(const Broker& broker, const Scenario& scenario, const CrashPoint& point, const std::string& fault,
               int index, Tally& tally) {
  TempDir dir;
  const std::string topic = "reliability/" + std::to_string(index);
  const auto seqs = make_forwarder_install(dir.path(), broker.port(), topic, "rel_" + std::to_string(index),
                                           scenario.spec);
  Subscriber sub(broker.port(), topic);
  auto stopped = inject_run(forwarder(dir.path()), point.syscall + ":" + fault + ":when=" +
                                                       std::to_string(point.ordinal));
  ++tally.tried;
  if (stopped.status == -9) ++tally.killed;
  if (fault.starts_with("error=ENOSPC")) {
    const std::string all = stopped.out + stopped.err;
    EXPECT_TRUE(all.find("No space left on device") != std::string::npos ||
                all.find("Error in connecting mqtt") != std::string::npos)
        << "a full disk at " << point.what << " gives no clear error:\n" << all;
  }
  // What the stopped run delivered arrives within moments on loopback.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::size_t in_flight = sub.payloads().size();

  auto normal = plain_run(forwarder(dir.path()));
  EXPECT_EQ(normal.status, 0) << normal.out << normal.err;
  auto settled = [&] {
    auto received = count_seqs(sub.payloads());
    auto queued = queued_seqs(dir / "mqtt_work.json");
    for (int s : seqs)
      if (!received.count(s) && !queued.count(s)) return false;
    return true;
  };
  for (int i = 0; i < 50 && !settled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));

  auto received = count_seqs(sub.payloads());
  auto queued = queued_seqs(dir / "mqtt_work.json");
  int lost = 0, twice = 0;
  for (int s : seqs) {
    if (!received.count(s) && !queued.count(s)) ++lost;
    if (received.count(s) && received[s] > 1) twice += received[s] - 1;
  }
  tally.lost += lost;
  tally.duplicates += twice;
  EXPECT_EQ(lost, 0) << "rows lost after " << fault << " at " << point.what;
  EXPECT_LE(static_cast<std::size_t>(twice), in_flight)
      << "more rows twice than were in flight after " << fault << " at " << point.what;
  if (scenario.spec.broken_row_in_second_tag == 0) {
    EXPECT_TRUE(queued.empty()) << "rows still queued after a normal run (" << point.what << ")";
  }
}

class ForwarderFaults : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    TempDir ref;
    make_forwarder_install(ref.path(), broker_.port(), "reliability/ref", "rel_ref", GetParam().spec);
    auto traced = trace_run(forwarder(ref.path()), "file,desc,network");
    ASSERT_EQ(traced.result.status, 0) << traced.result.out << traced.result.err;
    calls_ = traced.calls;
    ref_ = ref.path();
  }

  void sweep(std::vector<CrashPoint> points, const std::string& fault, std::size_t sample_step,
             const char* label) {
    if (!full_sweep()) points = sample(points, sample_step);
    Tally tally;
    std::vector<std::function<void()>> jobs;
    int index = 0;
    for (const auto& p : points) {
      int i = index++;
      jobs.push_back([&, p, i] { try_point(broker_, GetParam(), p, fault, i, tally); });
    }
    run_parallel(std::move(jobs), sweep_workers());
    std::cout << "forwarder " << GetParam().name << " " << label << ": points tried " << tally.tried
              << ", stopped by the kill " << tally.killed << ", rows lost " << tally.lost
              << ", rows twice " << tally.duplicates << "\n";
    EXPECT_GT(tally.tried.load(), 0);
    if (fault == "signal=KILL") {
      EXPECT_GE(tally.killed * 5, tally.tried * 4) << "too few kills happened at their points";
    }
  }

  Broker broker_;
  fs::path ref_;
  std::vector<TracedCall> calls_;
};

TEST_P(ForwarderFaults, KilledAtFileOperationsLosesNoRow) {
  auto points = crash_points(calls_, [&](const TracedCall& c) { return file_op_in(c, ref_); });
  ASSERT_GT(points.size(), 10u) << "the reference trace shows too few queue file operations";
  sweep(points, "signal=KILL", 4, "file-operation kills");
}

TEST_P(ForwarderFaults, KilledWhilePublishingLosesNoRow) {
  auto points = crash_points(calls_, socket_write);
  ASSERT_GT(points.size(), 3u) << "the reference trace shows too few socket writes";
  sweep(points, "signal=KILL", 3, "publishing kills");
}

TEST_P(ForwarderFaults, FullDiskAtEveryWriteLosesNoRow) {
  auto points = crash_points(calls_, [&](const TracedCall& c) {
    return (c.name == "write" || c.name == "fsync") && file_op_in(c, ref_);
  });
  ASSERT_GE(points.size(), 2u) << "the reference run writes the temp and last-sent files";
  sweep(points, "error=ENOSPC", 2, "full-disk faults");
}

INSTANTIATE_TEST_SUITE_P(Queues, ForwarderFaults,
                         ::testing::Values(Scenario{"all_rows_good", QueueSpec{}},
                                           Scenario{"stuck_row", QueueSpec{6, {"Pump1", "Pump2"}, 3, 1, 0, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

#endif
