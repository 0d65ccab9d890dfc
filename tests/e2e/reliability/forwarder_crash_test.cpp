// The forwarder killed (SIGKILL) at its file operations (reading the queue,
// writing the temp file, each step of the rotation) and right after the
// broker delivered its n-th publication, for every n, and given a full disk
// at each of its file writes; then a normal run. Every kill must land where
// its label says. For every point: no queue row is lost (each
// reached the broker or is still in the work queue), and the rows that
// reach the broker twice are at most those that the stopped run had put in
// flight.

#include <atomic>
#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <ostream>
#include <thread>

#include "forwarder_fixture.hpp"
#include "support/broker.hpp"
#include "support/lines.hpp"
#include "support/started.hpp"
#include "support/temp_dir.hpp"
#include "trace.hpp"
#include "util/fs.hpp"

namespace {

using testing::HasSubstr;

namespace fs = std::filesystem;
using namespace reliability;
using testing_support::Broker;
using testing_support::Subscriber;
using testing_support::TempDir;

struct Scenario {
  const char* name;
  QueueContent content;
};

void PrintTo(const Scenario& v, std::ostream* os) { *os << v.name; }

struct Tally {
  std::atomic<int> tried{0}, killed{0}, landed{0}, lost{0}, duplicates{0};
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

const char* QUEUE_FILES[] = {"mqtt_work.json",  "mqtt_temp.json",      "mqtt_last_sent", "mqtt_work_next.json",
                             "mqtt_torn_lines", "mqtt_forwarder.conf", "mqtt_items.conf"};

// The forwarder in `dir`, its calls traced and counted on the queue and
// settings files alone (absolute and as the forwarder names them), so that
// an injection's count runs over exactly the calls of the reference list
// and never over a socket write of the client's thread.
Program on_queue_files(const fs::path& dir) {
  Program p = forwarder(dir);
  for (const char* f : QUEUE_FILES) {
    p.only_paths.push_back((dir / f).string());
    p.only_paths.push_back(f);
  }
  return p;
}

// Every line of the work queue is whole: one separator, a JSON text after
// it, a line end.
void expect_whole_lines(const fs::path& dir, const std::string& where) {
  if (!fs::exists(dir / "mqtt_work.json")) return;
  const std::string queue = testing_support::read_bytes(dir / "mqtt_work.json");
  EXPECT_TRUE(queue.empty() || queue.back() == '\n') << "the queue ends in half a line after " << where;
  std::size_t pos = 0;
  for (std::size_t end; (end = queue.find('\n', pos)) != std::string::npos; pos = end + 1) {
    const std::string line = queue.substr(pos, end - pos);
    const std::size_t sep = line.find("\a;\a");
    EXPECT_TRUE(sep != std::string::npos && sep > 0 && line.find("\a;\a", sep + 1) == std::string::npos &&
                line.compare(sep + 3, 1, "{") == 0)
        << "broken queue line after " << where << ": " << line;
  }
}

// After a stopped run: a normal run, then no row lost, at most the rows in
// flight twice, whole queue lines, and what stays queued exactly what must.
void check_after_stop(const Scenario& scenario, const fs::path& dir, const std::vector<int>& seqs, Subscriber& sub,
                      const std::string& where, Tally& tally) {
  // What the stopped run delivered arrives within moments on loopback.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::size_t in_flight = sub.payloads().size();
  expect_whole_lines(dir, where);

  auto normal = plain_run(forwarder(dir));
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
  // A row that cannot be sent is kept in the torn lines (a kill before the
  // rotation may leave it there twice: it is set aside again).
  const std::string torn = util::read_file_if_exists(dir / "mqtt_torn_lines").value_or("");
  auto aside = count_seqs(testing_support::lines_of(torn));
  int lost = 0, twice = 0;
  for (int s : seqs) {
    if (!received.count(s) && !queued.count(s) && !aside.count(s)) ++lost;
    if (received.count(s) && received[s] > 1) twice += received[s] - 1;
  }
  tally.lost += lost;
  tally.duplicates += twice;
  EXPECT_EQ(lost, 0) << "rows lost after " << where;
  EXPECT_LE(static_cast<std::size_t>(twice), in_flight) << "more rows twice than were in flight after " << where;
  expect_whole_lines(dir, where + " and a normal run");
  // After the normal run the queue holds nothing; a row that cannot be
  // sent is in the torn lines, and every other row reached the broker.
  EXPECT_EQ(queued, (std::map<int, int>{})) << "rows still queued after a normal run (" << where << ")";
  const int stuck = scenario.content.broken_row_in_second_tag;
  if (stuck > 0) {
    const int broken = scenario.content.rows_per_tag + stuck;
    EXPECT_GE(aside[broken], 1) << "the row that cannot be sent is set aside (" << where << "):\n" << torn;
    EXPECT_EQ(aside.size(), 1u) << "only the row that cannot be sent is set aside (" << where << "):\n" << torn;
    EXPECT_FALSE(received.count(broken)) << where;
  }
}

// One point: the stopped run, a normal run, and the checks.
//
// The temp file gets a write whenever the confirmed prefix grew since the
// last one, which depends on when the acknowledgements come, so a run may
// make more or fewer writes than the reference run. A write point from the
// first temp file write on (`shifting`) may therefore land on another write
// to a queue file, or not at all when the run makes fewer.
void try_point(const Broker& broker, const Scenario& scenario, const CrashPoint& point, const std::string& fault,
               const fs::path& ref, int index, Tally& tally, bool shifting) {
  TempDir dir;
  const std::string topic = "reliability/" + std::to_string(index);
  const auto seqs =
      make_forwarder_install(dir.path(), broker.port(), topic, "rel_" + std::to_string(index), scenario.content);
  Subscriber sub(broker.port(), topic);
  std::string landed;
  auto stopped = inject_run(on_queue_files(dir.path()),
                            point.syscall + ":" + fault + ":when=" + std::to_string(point.ordinal), &landed);
  ++tally.tried;
  if (stopped.status == -9) ++tally.killed;
  const bool on_a_queue_write =
      landed.find("write(") != std::string::npos && landed.find(dir.path().string() + "/mqtt_") != std::string::npos;
  const bool right = landed_at(landed, point, dir.path(), ref) || (shifting && (landed.empty() || on_a_queue_write));
  tally.landed += right;
  EXPECT_TRUE(right) << fault << " meant for\n  " << point.what << "\nlanded at\n  " << landed;
  if (fault == "signal=KILL" && !landed.empty()) {
    EXPECT_EQ(stopped.status, -9) << "the run ended before " << point.what;
  }
  if (fault.starts_with("error=ENOSPC") && !landed.empty()) {
    const std::string all = stopped.out + stopped.err;
    EXPECT_THAT(all, HasSubstr("No space left on device"))
        << "a full disk at " << point.what << " gives no clear error:\n"
        << all;
  }
  check_after_stop(scenario, dir.path(), seqs, sub, fault + " at " + point.what, tally);
}

class ForwarderFaults : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    TempDir ref;
    make_forwarder_install(ref.path(), broker_.port(), "reliability/ref", "rel_ref", GetParam().content);
    auto traced = trace_run(on_queue_files(ref.path()), "file,desc");
    ASSERT_EQ(traced.result.status, 0) << traced.result.out << traced.result.err;
    calls_ = traced.calls;
    ref_ = ref.path();
    // The temp file gets its first record as soon as a row is confirmed
    // after its creation, which on a busy machine can come before a write
    // that came first in the reference run (a line set aside): every write
    // from the first one after the temp file's creation on may shift.
    bool temp_created = false;
    for (const auto& c : calls_) {
      const bool temp = c.text.find("mqtt_temp.json") != std::string::npos;
      if (!temp_created) {
        temp_created = temp && c.text.find("O_TRUNC") != std::string::npos;
        continue;
      }
      if (c.name == "write" && file_op_in(c, ref_)) {
        first_temp_write_ = c.ordinal;
        break;
      }
    }
  }

  void sweep(std::vector<CrashPoint> points, const std::string& fault, std::size_t sample_step, const char* label) {
    if (!full_sweep()) points = sample(points, sample_step);
    Tally tally;
    std::vector<std::function<void()>> jobs;
    int index = 0;
    for (const auto& p : points) {
      int i = index++;
      const bool shifting = p.syscall == "write" && first_temp_write_ > 0 && p.ordinal >= first_temp_write_;
      jobs.push_back([&, p, i, shifting] { try_point(broker_, GetParam(), p, fault, ref_, i, tally, shifting); });
    }
    run_parallel(std::move(jobs), sweep_workers());
    std::cout << "forwarder " << GetParam().name << " " << label << ": points tried " << tally.tried
              << ", stopped by the kill " << tally.killed << ", landed at their point " << tally.landed
              << ", rows lost " << tally.lost << ", rows twice " << tally.duplicates << "\n";
    EXPECT_GT(tally.tried.load(), 0);
  }

  Broker broker_;
  fs::path ref_;
  std::vector<TracedCall> calls_;
  int first_temp_write_ = 0;  // ordinal among the writes of the first that may shift; 0 for none
};

TEST_P(ForwarderFaults, KilledAtFileOperationsLosesNoRow) {
  auto points = crash_points(calls_, [&](const TracedCall& c) { return file_op_in(c, ref_); });
  ASSERT_GT(points.size(), 10u) << "the reference trace shows too few queue file operations";
  sweep(points, "signal=KILL", 4, "file-operation kills");
}

// SIGKILL as soon as the broker has delivered n publications, for every n
// up to the rows that go out: a kill for each publication, whichever thread
// writes it. The pacing spaces the rows, so that the kill comes before the
// next one arrives.
TEST_P(ForwarderFaults, KilledAfterEachPublicationLosesNoRow) {
  Scenario scenario = GetParam();
  scenario.content.limit_kbytes_s = 2;  // about 8 rows a second
  scenario.content.payload_bytes = 200;
  const int stuck = scenario.content.broken_row_in_second_tag;
  // The rows after one that cannot be sent go out in the same run.
  const int out = stuck > 0 ? 2 * scenario.content.rows_per_tag - 1 : 2 * scenario.content.rows_per_tag;
  Tally tally;
  std::vector<std::function<void()>> jobs;
  for (int n = 1; n <= out; ++n) {
    if (!full_sweep() && n % 3 != 1 && n != out) continue;
    jobs.push_back([&, n] {
      TempDir dir;
      const std::string topic = "reliability/pub" + std::to_string(n);
      const auto seqs =
          make_forwarder_install(dir.path(), broker_.port(), topic, "rel_pub" + std::to_string(n), scenario.content);
      Subscriber sub(broker_.port(), topic);
      testing_support::Started run({"/usr/bin/env", "-C", dir.path().string(), MQTT_FORWARDER_BIN}, dir / "run");
      const bool reached = sub.wait_for(static_cast<std::size_t>(n), std::chrono::seconds(20));
      const std::size_t at_kill = sub.payloads().size();
      run.kill_group();
      const int status = run.wait();
      ++tally.tried;
      tally.killed += status == -9;
      const bool right = reached && at_kill == static_cast<std::size_t>(n) && status == -9;
      tally.landed += right;
      EXPECT_TRUE(right) << "the kill after publication " << n << " came after " << at_kill << " publications, status "
                         << status << "\n"
                         << run.out() << run.err();
      check_after_stop(scenario, dir.path(), seqs, sub, "a kill after publication " + std::to_string(n), tally);
    });
  }
  run_parallel(std::move(jobs), sweep_workers());
  std::cout << "forwarder " << scenario.name << " publication kills: points tried " << tally.tried
            << ", stopped by the kill " << tally.killed << ", landed at their publication " << tally.landed
            << ", rows lost " << tally.lost << ", rows twice " << tally.duplicates << "\n";
  EXPECT_GT(tally.tried.load(), 0);
}

TEST_P(ForwarderFaults, FullDiskAtEveryWriteLosesNoRow) {
  auto points = crash_points(
      calls_, [&](const TracedCall& c) { return (c.name == "write" || c.name == "fsync") && file_op_in(c, ref_); });
  ASSERT_GE(points.size(), 2u) << "the reference run writes the temp and last-sent files";
  sweep(points, "error=ENOSPC", 2, "full-disk faults");
}

INSTANTIATE_TEST_SUITE_P(Queues, ForwarderFaults,
                         ::testing::Values(Scenario{"all_rows_good", QueueContent{}},
                                           Scenario{"stuck_row", QueueContent{6, {"Pump1", "Pump2"}, 3, 1, 0, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
