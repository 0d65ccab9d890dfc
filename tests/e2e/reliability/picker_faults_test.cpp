// The picker killed (SIGKILL) between plug-in calls, while a plug-in script
// runs and at every step of writing a mark; an installed plug-in script
// killed at its append; a full disk while it writes a
// mark; measurement files that vanish, are cut short or are still being
// written; a kill or a full disk while a damaged file is listed as set aside. After the fault a normal run follows: no measurement is lost
// (each reached the work queue and its trend CSV file), the ones handed
// over twice are at most those the stopped run had handed over, and the
// marks end where a run without faults puts them.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iostream>
#include <ostream>
#include <regex>
#include <thread>

#include "picker_fixture.hpp"
#include "support/temp_dir.hpp"
#include "tools/sample_maker.hpp"
#include "trace.hpp"

namespace {

using testing::HasSubstr;
using testing::Not;

namespace fs = std::filesystem;
using namespace reliability;
using testing_support::TempDir;

constexpr int FILES = 4;
const char* TAGS[] = {"Pump1", "Pump2"};

int lines_in(const fs::path& file) {
  if (!fs::exists(file)) return 0;
  std::string s = testing_support::read_bytes(file);
  return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

// Counts measurements missing from the queue or the trend file, and the
// extra copies, and checks the marks against the reference run's.
struct Outcome {
  int lost = 0, twice = 0;
};

// Every line of the work queue is a whole queue line.
void expect_whole_lines(const fs::path& dir, const std::string& where) {
  if (!fs::exists(dir / "mqtt_work.json")) return;
  const std::string queue = testing_support::read_bytes(dir / "mqtt_work.json");
  EXPECT_TRUE(queue.empty() || queue.back() == '\n') << "the queue ends in half a line after " << where;
  static const std::regex whole("[^\a\n]+\a;\a\\{[^\n]*\\}");
  std::size_t pos = 0;
  for (std::size_t end; (end = queue.find('\n', pos)) != std::string::npos; pos = end + 1) {
    const std::string line = queue.substr(pos, end - pos);
    EXPECT_TRUE(std::regex_match(line, whole)) << "broken queue line after " << where << ": " << line;
  }
}

Outcome check_install(const fs::path& dir, const PickerInstall& install,
                      const std::map<std::string, std::string>& marks, const std::string& where) {
  Outcome o;
  expect_whole_lines(dir, where);
  for (const char* tag : TAGS) {
    auto queued = queued_stamps(dir, tag);
    auto trend = trend_stamps(dir, tag);
    for (const auto& stamp : install.stamps.at(tag)) {
      if (!queued.count(stamp) || !trend.count(stamp)) {
        ++o.lost;
        ADD_FAILURE() << tag << " " << stamp << " is missing from the queue or trend file after " << where;
      }
      if (queued.count(stamp)) o.twice += queued[stamp] - 1;
    }
    EXPECT_EQ(mark_of(dir, tag), marks.at(tag)) << "mark of " << tag << " after " << where;
  }
  return o;
}

class PickerFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    install_ = make_picker_install(ref_.path(), FILES);
    // Followed into the scripts, so that the log shows the whole run; the
    // picker's own calls are those of its first process.
    Program p = picker(ref_.path());
    p.follow = true;
    auto traced = trace_run(p, "process,file,desc");
    ASSERT_EQ(traced.result.status, 0) << traced.result.out << traced.result.err;
    ASSERT_EQ(traced.result.err, "");
    for (const char* tag : TAGS) marks_[tag] = mark_of(ref_.path(), tag);
    ASSERT_FALSE(marks_["Pump1"].empty());
    ASSERT_FALSE(traced.calls.empty());
    const int picker_pid = traced.calls.front().pid;
    for (auto& c : traced.calls)
      if (c.pid == picker_pid) calls_.push_back(c);
    all_calls_ = traced.calls;
  }

  TempDir ref_;
  PickerInstall install_;
  std::map<std::string, std::string> marks_;
  std::vector<TracedCall> calls_;      // the picker's own
  std::vector<TracedCall> all_calls_;  // with its scripts'
};

TEST_F(PickerFaults, KilledBetweenPluginCallsAndWhileWritingAMarkLosesNothing) {
  const std::string control = ref_.path().string() + "/control";
  auto points = crash_points(calls_, [&](const TracedCall& c) {
    bool spawn = c.name == "clone" || c.name == "clone3" || c.name == "vfork" || c.name == "wait4";
    // The appends that the picker makes itself for the standard scripts.
    bool append = c.name == "write" && (c.text.find("/trend/") != std::string::npos ||
                                        c.text.find("/mqtt_work.json") != std::string::npos);
    return spawn || append || c.text.find(control) != std::string::npos ||
           c.text.find("\"control/") != std::string::npos || c.text.find("\"./control/") != std::string::npos;
  });
  ASSERT_GT(points.size(), 2u * 2 * FILES) << "expected an append per plug-in call";
  if (!full_sweep()) points = sample(points, 3);

  std::atomic<int> tried{0}, killed{0}, landed_right{0}, lost{0}, twice{0};
  std::vector<std::function<void()>> jobs;
  for (const auto& point : points) {
    jobs.push_back([&, point] {
      TempDir dir;
      make_picker_install(dir.path(), FILES);
      std::string landed;
      auto stopped =
          inject_run(picker(dir.path()), point.syscall + ":signal=KILL:when=" + std::to_string(point.ordinal), &landed);
      ++tried;
      killed += stopped.status == -9;
      EXPECT_EQ(stopped.status, -9) << "the run ended before " << point.what;
      landed_right += landed_at(landed, point, dir.path(), ref_.path());
      EXPECT_TRUE(landed_at(landed, point, dir.path(), ref_.path()))
          << "the kill meant for\n  " << point.what << "\nlanded at\n  " << landed;
      const int handed_over = lines_in(dir / "mqtt_work.json");
      auto normal = plain_run(picker(dir.path()));
      EXPECT_EQ(normal.status, 0) << normal.err;
      EXPECT_THAT(normal.err, Not(HasSubstr("Uncaught exception"))) << normal.err;
      auto o = check_install(dir.path(), install_, marks_, "a kill at " + point.what);
      EXPECT_LE(o.twice, handed_over) << "more records twice than the stopped run handed over";
      lost += o.lost;
      twice += o.twice;
    });
  }
  run_parallel(std::move(jobs), sweep_workers());
  std::cout << "picker crash points tried: " << tried << ", stopped by the kill " << killed
            << ", landed at their point " << landed_right << ", measurements lost " << lost << ", handed over twice "
            << twice << "\n";
  EXPECT_EQ(killed, tried) << "kills that did not happen";
}

// The JSON and CSV data plug-in scripts killed at their append (its write
// never happens), on the first round of files and on a second one that
// appends to existing files: the picker reports the failed script, keeps
// the tag's mark, and the next run hands the records over again. The
// scripts carry a comment line more, so that they run (the picker makes
// the appends of the scripts as installed itself).
TEST_F(PickerFaults, KilledInsideAnInstalledScriptLosesNothing) {
  int tried = 0, landed_right = 0, lost = 0;
  for (int round = 1; round <= 2; ++round) {
    for (const std::string file : {"mqtt_work.json", "trend/Pump1.csv", "trend/Pump2.csv"}) {
      SCOPED_TRACE(file + " in round " + std::to_string(round));
      TempDir dir;
      auto install = make_picker_install(dir.path(), FILES, "20240501120000", true);
      if (round == 2) {
        ASSERT_EQ(plain_run(picker(dir.path())).status, 0);
        auto added = add_measurements(dir.path(), install, 2);
        for (const char* tag : TAGS) {
          auto& stamps = install.stamps[tag];
          stamps.insert(stamps.end(), added.stamps[tag].begin(), added.stamps[tag].end());
        }
      }
      Program p = picker(dir.path());
      p.follow = true;
      p.only_paths = {(dir / file).string()};
      std::string landed;
      auto stopped = inject_run(p, "write:signal=KILL:when=1", &landed);
      ++tried;
      EXPECT_THAT(landed, HasSubstr(file + ">")) << "the kill landed at: " << landed;
      landed_right += landed.find(file + ">") != std::string::npos;
      EXPECT_EQ(stopped.status, 65) << "the picker itself runs to its end, a tag failed";
      EXPECT_THAT(stopped.err, HasSubstr("Error in child process")) << stopped.err;
      auto normal = plain_run(picker(dir.path()));
      EXPECT_EQ(normal.status, 0) << normal.err;
      EXPECT_EQ(normal.err, "");
      Outcome o;
      expect_whole_lines(dir.path(), "a kill in the script writing " + file);
      for (const char* tag : TAGS) {
        auto queued = queued_stamps(dir.path(), tag);
        auto trend = trend_stamps(dir.path(), tag);
        for (const auto& stamp : install.stamps.at(tag)) {
          if (!queued.count(stamp) || !trend.count(stamp)) {
            ++o.lost;
            ADD_FAILURE() << tag << " " << stamp << " is missing from the queue or trend file";
          }
        }
      }
      lost += o.lost;
    }
  }
  std::cout << "picker script kills tried: " << tried << ", landed at their append " << landed_right
            << ", measurements lost " << lost << "\n";
}

// A full disk at an append that the picker makes itself for a standard
// script: the bytes of the failed write are cut off again and the script
// runs, so its outcome is the run's. Here the disk has room again for the
// script (the fault hits the picker's own write only): the run ends well,
// every measurement is in the queue and its trend file once, with whole
// lines, and the marks are those of a run without the fault.
TEST_F(PickerFaults, AFullDiskAtThePickersOwnAppendRunsTheScript) {
  int tried = 0;
  for (const std::string file : {"mqtt_work.json", "trend/Pump1.csv", "trend/Pump2.csv"}) {
    for (int when : {1, 3}) {
      SCOPED_TRACE(file + " at write " + std::to_string(when));
      TempDir dir;
      auto install = make_picker_install(dir.path(), FILES);
      Program p = picker(dir.path());
      p.only_paths = {(dir / file).string()};
      std::string landed;
      auto r = inject_run(p, "write:error=ENOSPC:when=" + std::to_string(when), &landed);
      ++tried;
      EXPECT_THAT(landed, HasSubstr(file + ">")) << "the fault landed at: " << landed;
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      auto o = check_install(dir.path(), install, marks_, "a full disk at the picker's append to " + file);
      EXPECT_EQ(o.twice, 0);
      for (const char* tag : TAGS) {
        auto trend = trend_stamps(dir.path(), tag);
        for (const auto& [stamp, count] : trend) EXPECT_EQ(count, 1) << tag << " " << stamp << " twice in trend";
      }
    }
  }
  std::cout << "picker full-disk appends tried: " << tried << "\n";
}

// The picker killed, or out of disk space, just when it lists a damaged
// file as set aside: the next run lists it (once in all) and hands over
// every other file, none of them twice.
TEST_F(PickerFaults, AFaultWhileListingADamagedFileLosesNothing) {
  struct Fault {
    const char* what;
    const char* inject;
    int status;
    const char* err_part;
  } faults[] = {{"a kill", "write:signal=KILL:when=1", -9, ""},
                {"a full disk", "write:error=ENOSPC:when=1", 65, "No space left on device"}};
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    TempDir dir;
    auto install = make_picker_install(dir.path(), FILES);
    const std::string damaged = install.stamps["Pump1"][1];
    testing_support::write_bytes(dir / "data/Pump1" / (damaged + ".trm"), std::string(100, '\x5a'));
    Program p = picker(dir.path());
    p.only_paths = {(dir / "picker_set_aside.txt").string()};
    std::string landed;
    auto stopped = inject_run(p, f.inject, &landed);
    EXPECT_THAT(landed, HasSubstr("picker_set_aside.txt>")) << "the fault landed at: " << landed;
    EXPECT_EQ(stopped.status, f.status) << stopped.err;
    EXPECT_THAT(stopped.err, HasSubstr(f.err_part)) << stopped.err;
    auto normal = plain_run(picker(dir.path()));
    EXPECT_EQ(normal.status, 65) << normal.err;
    EXPECT_THAT(normal.err, HasSubstr("SET ASIDE: ")) << normal.err;
    EXPECT_EQ(lines_in(dir / "picker_set_aside.txt"), 1);
    EXPECT_EQ(plain_run(picker(dir.path())).status, 0) << "named once";
    expect_whole_lines(dir.path(), std::string("a fault while listing: ") + f.what);
    for (const char* tag : TAGS) {
      auto queued = queued_stamps(dir.path(), tag);
      for (const auto& stamp : install.stamps.at(tag)) {
        if (tag == std::string("Pump1") && stamp == damaged) continue;
        EXPECT_EQ(queued[stamp], 1) << tag << " " << stamp;
      }
    }
  }
}

TEST_F(PickerFaults, FullDiskWhileWritingAMarkKeepsThePreviousMark) {
  // A second round of files after the reference run: the marks to write now
  // replace existing ones.
  auto added = add_measurements(ref_.path(), install_, 2);
  // Whether a second run rewrites a tag's file index depends on how long ago
  // its files changed (recent ones are not indexed), which would shift the
  // count of writes between the runs; without an index every run writes it.
  fs::remove_all(ref_.path() / "picker_index");
  auto traced = trace_run(picker(ref_.path()), "write");
  ASSERT_EQ(traced.result.status, 0);
  const std::string control = ref_.path().string() + "/control";
  auto points =
      crash_points(traced.calls, [&](const TracedCall& c) { return c.text.find(control) != std::string::npos; });
  ASSERT_EQ(points.size(), 2u) << "one mark write per tag";
  for (const auto& point : points) {
    TempDir dir;
    auto install = make_picker_install(dir.path(), FILES);
    ASSERT_EQ(plain_run(picker(dir.path())).status, 0);
    std::map<std::string, std::string> before;
    for (const char* tag : TAGS) before[tag] = mark_of(dir.path(), tag);
    add_measurements(dir.path(), install, 2);
    fs::remove_all(dir.path() / "picker_index");
    auto r = inject_run(picker(dir.path()), "write:error=ENOSPC:when=" + std::to_string(point.ordinal));
    EXPECT_EQ(r.status, 65) << "the failure report ends the run with the status of a failed tag";
    EXPECT_THAT(r.err, HasSubstr("No space left on device")) << r.err;
    int unchanged = 0;
    for (const char* tag : TAGS) {
      std::string now = mark_of(dir.path(), tag);
      EXPECT_FALSE(now.empty()) << "a mark vanished";
      unchanged += now == before[tag];
    }
    EXPECT_GE(unchanged, 1) << "the mark that could not be written keeps its previous content";
    ASSERT_EQ(plain_run(picker(dir.path())).status, 0);
    expect_whole_lines(dir.path(), "a full disk at " + point.what);
    for (const char* tag : TAGS) {
      auto queued = queued_stamps(dir.path(), tag);
      for (const auto& s : added.stamps.at(tag)) EXPECT_TRUE(queued.count(s)) << tag << " " << s << " lost";
    }
  }
  std::cout << "picker full-disk points tried: " << points.size() << "\n";
}

TEST_F(PickerFaults, AMeasurementFileThatVanishesIsSkippedSilently) {
  const std::string data = ref_.path().string() + "/data/";
  auto points = crash_points(calls_, [&](const TracedCall& c) {
    return c.name == "openat" && c.text.find(data) != std::string::npos &&
           c.text.find("O_DIRECTORY") == std::string::npos;
  });
  ASSERT_EQ(points.size(), 2u * FILES) << "one open per measurement file";
  for (const auto& point : points) {
    TempDir dir;
    make_picker_install(dir.path(), FILES);
    auto r = inject_run(picker(dir.path()), "openat:error=ENOENT:when=" + std::to_string(point.ordinal));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "") << "a vanished file is skipped without a word (" << point.what << ")";
    int queued = 0;
    for (const char* tag : TAGS) queued += static_cast<int>(queued_stamps(dir.path(), tag).size());
    EXPECT_EQ(queued, 2 * FILES - 1) << "every other file is handed over (" << point.what << ")";
  }
  std::cout << "picker vanished-file points tried: " << points.size() << "\n";
}

// A tag's run ends by writing its mark and its file index, which alone
// remembers the files that arrived late. A kill at either rename leaves one
// written and not the other; a file that arrives next, measured between the
// mark before and the mark of the stopped run (a gateway's buffer), still
// goes out in the next run, and so does every other file.
TEST(PickerKilledAtTheEndOfATag, AFileArrivingLateAfterwardsIsHandedOver) {
  auto prepare = [](const fs::path& dir) {
    PickerInstall all = make_picker_install(dir, FILES);
    EXPECT_EQ(plain_run(picker(dir)).status, 0);
    PickerInstall added = add_measurements(dir, all, 2);
    for (const char* tag : TAGS)
      for (const std::string& s : added.stamps.at(tag)) all.stamps[tag].push_back(s);
    return all;
  };
  TempDir ref;
  const PickerInstall all = prepare(ref.path());
  auto traced = trace_run(picker(ref.path()), "rename");
  ASSERT_EQ(traced.result.status, 0) << traced.result.err;
  auto points = crash_points(traced.calls, [](const TracedCall& c) {
    return c.text.find("picker_index/Pump1.idx\")") != std::string::npos ||
           c.text.find("control/Pump1\")") != std::string::npos;
  });
  ASSERT_EQ(points.size(), 2u) << "the renames of the mark and the index of Pump1";
  // Between the last file of the first run (13:30) and the last of the second (14:30).
  const std::string late = "20240501141500";
  for (const CrashPoint& point : points) {
    SCOPED_TRACE(point.what);
    TempDir dir;
    PickerInstall expected = prepare(dir.path());
    std::string landed;
    auto stopped = inject_run(picker(dir.path()), point.syscall + ":signal=KILL:when=" + std::to_string(point.ordinal),
                              &landed);
    ASSERT_EQ(stopped.status, -9) << stopped.err;
    ASSERT_TRUE(landed_at(landed, point, dir.path(), ref.path())) << landed;
    tools::write_series(dir / "data" / "Pump1", tools::SampleKind::Trm, tools::SampleShape(),
                        tools::parse_time_stamp(late), 1, 0);
    expected.stamps["Pump1"].push_back(late);
    auto normal = plain_run(picker(dir.path()));
    EXPECT_EQ(normal.status, 0) << normal.err;
    expect_whole_lines(dir.path(), point.what);
    for (const char* tag : TAGS) {
      auto queued = queued_stamps(dir.path(), tag);
      auto trend = trend_stamps(dir.path(), tag);
      for (const std::string& stamp : expected.stamps.at(tag)) {
        EXPECT_GE(queued[stamp], 1) << tag << " " << stamp << " is not in the queue";
        EXPECT_GE(trend[stamp], 1) << tag << " " << stamp << " is not in the trend file";
      }
    }
    EXPECT_EQ(queued_stamps(dir.path(), "Pump1")[late], 1) << "the late file goes out once";
    EXPECT_EQ(mark_of(dir.path(), "Pump1"), "2024-05-01T14:30:00+00:00\n");
  }
  EXPECT_EQ(all.stamps.at("Pump1").size(), static_cast<std::size_t>(FILES + 2));
}

struct Damage {
  const char* name;
  const char* tag;
  std::size_t keep_bytes;  // the newest file cut to this many bytes
};

void PrintTo(const Damage& v, std::ostream* os) { *os << v.name; }

class DamagedMeasurement : public ::testing::TestWithParam<Damage> {};

Program with_settle(Program p, int seconds) {
  p.options.env.push_back("TRM_PICKER_SETTLE_SECONDS=" + std::to_string(seconds));
  return p;
}

/// Waits until every file written so far is older than `seconds` by the
/// file system's clock, as a scheduled run finds the files of the run before.
void wait_until_older_than(const fs::path& dir, int seconds) {
  const fs::path probe = dir / ".clock";
  testing_support::write_bytes(probe, "");
  const auto written = fs::last_write_time(probe);
  while (fs::file_time_type::clock::now() - written <= std::chrono::seconds(seconds))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  fs::remove(probe);
}

std::string file_of(const fs::path& dir, const std::string& tag, const std::string& stamp) {
  return (dir / "data" / tag / (stamp + (tag == "Pump1" ? ".trm" : ".csv"))).string();
}

// A file cut short while it may still be arriving stops only its own tag,
// before it: the tag's earlier files and every other tag are handled, the
// run ends with status 0 and nothing is set aside. Once the file is whole
// the next run hands it over. A file that stays damaged past the settle
// time is set aside once (standard error, the list, the run's status) and
// its tag goes on past it.
TEST_P(DamagedMeasurement, WaitsWhileItMayStillArriveIsSetAsideOnceSettledNothingElseIsLost) {
  TempDir dir;
  const Damage& d = GetParam();
  const std::string other = d.tag == std::string("Pump1") ? "Pump2" : "Pump1";
  auto install = make_picker_install(dir.path(), FILES);
  ASSERT_EQ(plain_run(with_settle(picker(dir.path()), 0)).status, 0);
  auto added = add_measurements(dir.path(), install, 2);
  const std::string earlier = added.stamps[d.tag][0], newest = added.stamps[d.tag][1];
  const fs::path cut = file_of(dir.path(), d.tag, newest);
  const std::string whole = testing_support::read_bytes(cut);
  ASSERT_LT(d.keep_bytes, whole.size());
  wait_until_older_than(dir.path(), 2);
  testing_support::write_bytes(cut, whole.substr(0, d.keep_bytes));  // the upload is still going on

  auto r = plain_run(with_settle(picker(dir.path()), 2));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "a file that may still be arriving is no failure";
  EXPECT_THAT(r.out, HasSubstr("# waiting for \"" + cut.string() + "\"")) << r.out;
  EXPECT_EQ(mark_of(dir.path(), d.tag), earlier.substr(0, 4) + "-" + earlier.substr(4, 2) + "-" + earlier.substr(6, 2) +
                                            "T" + earlier.substr(8, 2) + ":" + earlier.substr(10, 2) + ":" +
                                            earlier.substr(12, 2) + "+00:00\n")
      << "the tag's earlier file is handled, its mark stops before the cut one";
  EXPECT_EQ(queued_stamps(dir.path(), other).count(added.stamps[other][1]), 1u) << "the other tag goes on";
  EXPECT_FALSE(fs::exists(dir / "picker_set_aside.txt"));

  testing_support::write_bytes(cut, whole);  // the device finished writing
  auto again = plain_run(with_settle(picker(dir.path()), 0));
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(queued_stamps(dir.path(), d.tag).count(newest), 1u);

  // Damaged for good: older than the settle time when the run finds it.
  auto later = add_measurements(dir.path(), added, 2);
  const fs::path damaged = file_of(dir.path(), d.tag, later.stamps[d.tag][0]);
  testing_support::write_bytes(damaged, testing_support::read_bytes(damaged).substr(0, d.keep_bytes));
  auto set_aside = plain_run(with_settle(picker(dir.path()), 0));
  EXPECT_EQ(set_aside.status, 65) << "a file was set aside";
  EXPECT_THAT(set_aside.err, HasSubstr("SET ASIDE: \"" + damaged.string() + "\": ")) << set_aside.err;
  const std::string list = testing_support::read_bytes(dir / "picker_set_aside.txt");
  EXPECT_EQ(lines_in(dir / "picker_set_aside.txt"), 1) << list;
  EXPECT_THAT(list, HasSubstr("\t" + damaged.string() + "\t")) << list;
  EXPECT_EQ(queued_stamps(dir.path(), d.tag).count(later.stamps[d.tag][1]), 1u) << "the tag goes on past it";
  auto quiet = plain_run(with_settle(picker(dir.path()), 0));
  EXPECT_EQ(quiet.status, 0) << "a file set aside is named once";
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(lines_in(dir / "picker_set_aside.txt"), 1);

  expect_whole_lines(dir.path(), std::string("the damaged file ") + d.name);
  for (const auto* stamps : {&install, &added, &later})
    for (const char* tag : TAGS) {
      auto queued = queued_stamps(dir.path(), tag);
      for (const auto& s : stamps->stamps.at(tag)) {
        if (fs::path(file_of(dir.path(), tag, s)) == damaged) continue;
        EXPECT_EQ(queued[s], 1) << tag << " " << s << " lost or twice";
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedMeasurement,
                         ::testing::Values(Damage{"binary_header_cut", "Pump1", 300},
                                           Damage{"binary_empty", "Pump1", 0}, Damage{"text_summary_cut", "Pump2", 120},
                                           Damage{"text_empty", "Pump2", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
