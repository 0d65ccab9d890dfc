// Runs of one install folder that overlap, as cron overlaps them when a run
// takes long, while the device keeps leaving measurement files (written
// under a temporary name, then renamed into the tag folder; every tenth one
// is followed by a damaged upload, which must be set aside once while its
// tag goes on, and every tenth by a file measured before all the others, a
// gateway's buffer uploaded late, which must go out once). Every other
// round begins with a queue line cut short, as a power cut during an append
// leaves it: it must be set aside and every row around it still arrive.
// The installed programs and scripts run as they do for real. After the
// rounds and one quiet picker run, every measurement is counted: its trend
// CSV row (once, neither lost nor twice) and its message (received by the
// broker or still queued), and every queue line must be whole.
//
// The ordinary test run tries a few rounds of each race; TREND_CRASH_FULL=1
// (scripts/crash_sweep) runs many. TREND_RACE_PROGRAMS names a folder with
// the seven programs to install instead of the built ones (to measure
// another build).

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "install_folder.hpp"
#include "support/broker.hpp"
#include "support/started.hpp"
#include "support/temp_dir.hpp"
#include "tools/sample_maker.hpp"
#include "trend_common/trend_csv.hpp"
#include "util/file_lock.hpp"
#include "util/fs.hpp"

namespace system_test {
namespace {

using testing::HasSubstr;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::read_bytes;
using testing_support::Started;
using testing_support::write_bytes;

const std::string TOPIC = "race/measurements";
// One tag named as plants name them, machine and bearing: its rows quote it.
const std::vector<std::string> TAGS = {"Pump1", "Pump 2, DE", "Fan3"};

bool full_run() {
  const char* v = std::getenv("TREND_CRASH_FULL");
  return v && std::string(v) == "1";
}

std::string replace_once(std::string text, const std::string& from, const std::string& to) {
  std::size_t pos = text.find(from);
  if (pos == std::string::npos) throw std::runtime_error("no \"" + from + "\" in:\n" + text);
  return text.replace(pos, from.size(), to);
}

// The install folder with both installers run, pointed at the data folder
// and the broker, and the device that leaves measurement files.
class Site {
 public:
  explicit Site(int port) : inst_("race site", no_programs()) {
    const char* other = std::getenv("TREND_RACE_PROGRAMS");
    for (const std::string& p : PROGRAMS)
      fs::copy_file(other ? (fs::path(other) / p).string() : program_path(p), inst_ / p);
    for (const char* installer : {"trm_trend_setup", "mqtt_installer"}) {
      util::ProcessResult r = inst_.run_here(installer);
      if (r.status != 0) throw std::runtime_error(std::string(installer) + ": " + describe(r));
    }
    root_ = inst_.temp() / "site-data";
    std::string conf = read_bytes(inst_ / "trm_trend_linux.conf");
    conf = replace_once(conf, "/home/user/trm_base/TREM_ROOT\t", root_.string() + "\t");
    conf = replace_once(conf, "\t# csv oldest age", "36500\t# csv oldest age");  // the ager keeps every row
    write_bytes(inst_ / "trm_trend_linux.conf", conf);
    std::string settings = read_bytes(inst_ / "mqtt_forwarder.conf");
    settings = replace_once(settings, "borker_host = localhost\n", "borker_host = 127.0.0.1\n");
    settings = replace_once(settings, "borker_port = 1883\n", "borker_port = " + std::to_string(port) + "\n");
    settings = replace_once(settings, "topic = tremola/measurements\n", "topic = " + TOPIC + "\n");
    // At least once, and slow enough that a forwarder run outlasts the
    // appends of a picker run that starts beside it.
    settings += "qos = 1\nlimit_kbytes_s = 40\n";
    write_bytes(inst_ / "mqtt_forwarder.conf", settings);
    for (const std::string& tag : TAGS) {
      fs::create_directories(root_ / "data" / tag);
      fs::create_directories(root_ / "staging" / tag);
    }
  }

  const InstallFolder& inst() const { return inst_; }

  /// Leaves one new measurement file in the folder of `tag`: written under
  /// a temporary folder, then renamed in. Times only grow.
  void arrive(const std::string& tag) {
    const int n = next_++;
    tools::SampleShape shape;
    const util::CivilTime at = tools::add_seconds(tools::parse_time_stamp("20240101000000"), 60LL * n);
    auto kind = n % 2 ? tools::SampleKind::Csv : tools::SampleKind::Trm;
    auto paths = tools::write_series(root_ / "staging" / tag, kind, shape, at, 1, 0);
    fs::rename(paths.at(0), root_ / "data" / tag / paths.at(0).filename());
    std::lock_guard<std::mutex> lock(mutex_);
    arrived_[tag].insert(tools::time_stamp(at));
  }

  /// Leaves a file measured before every file of the arrivals above (a
  /// gateway uploading its buffer late), renamed in like them: it goes out
  /// late, once, and the mark does not move back.
  void arrive_late(const std::string& tag) {
    const int n = late_++;
    tools::SampleShape shape;
    const util::CivilTime at = tools::add_seconds(tools::parse_time_stamp("20231201000000"), 60LL * n);
    auto paths = tools::write_series(root_ / "staging" / tag, tools::SampleKind::Trm, shape, at, 1, 0);
    fs::rename(paths.at(0), root_ / "data" / tag / paths.at(0).filename());
    std::lock_guard<std::mutex> lock(mutex_);
    arrived_[tag].insert(tools::time_stamp(at));
  }

  /// Leaves a queue line cut short at the end of the work queue, as a power
  /// cut during an append does, while no run holds the install folder (the
  /// next picker run's append then runs into it). Returns whether it could.
  bool tear_queue(int n) const {
    util::FileLock lock = util::try_lock_file(inst_ / "trm_run.lock");
    if (!lock.held()) return false;
    std::ofstream(inst_ / "mqtt_work.json", std::ios::app | std::ios::binary)
        << TAGS[0] << "\a;\a{\"Tag\":\"" << TAGS[0] << "\",\"MeasureTime\":\"torn-" << n;
    return true;
  }

  /// Leaves a damaged upload (100 bytes of noise) in the folder of `tag`,
  /// renamed in like the others: its tag must go on past it.
  void arrive_damaged(const std::string& tag) {
    const int n = next_++;
    const std::string stamp = tools::time_stamp(tools::add_seconds(tools::parse_time_stamp("20240101000000"), 60LL * n));
    std::string noise(100, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((n * 131 + i * 37) & 0xff);
    const fs::path staged = root_ / "staging" / tag / (stamp + ".trm");
    write_bytes(staged, noise);
    const fs::path in_place = root_ / "data" / tag / staged.filename();
    fs::rename(staged, in_place);
    std::lock_guard<std::mutex> lock(mutex_);
    damaged_.insert(in_place.string());
  }

  std::map<std::string, std::set<std::string>> arrived() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrived_;
  }
  std::set<std::string> damaged() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return damaged_;
  }

  /// A launch or job script, run with bash from the root folder in the bare
  /// environment of cron.
  std::unique_ptr<Started> start(const std::string& script, const std::string& log_name) const {
    std::vector<std::string> argv = {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "HOME=/root", "SHELL=/bin/sh",
                                     "LOGNAME=root", std::string("TZ=") + TEST_TZ};
    for (const std::string& setting : settle_setting()) argv.push_back(setting);
    argv.insert(argv.end(), {"/bin/bash", (inst_ / script).string()});
    return std::make_unique<Started>(argv, inst_.temp() / log_name);
  }
  /// A program of the install folder started by hand in the folder.
  std::unique_ptr<Started> start_here(const std::string& program, const std::string& log_name) const {
    return std::make_unique<Started>(std::vector<std::string>{"/usr/bin/env", "-C", inst_.path().string(),
                                                              std::string("TZ=") + TEST_TZ, (inst_ / program).string()},
                                     inst_.temp() / log_name);
  }

 private:
  static std::vector<std::string> no_programs() { return {}; }
  InstallFolder inst_;
  fs::path root_;
  mutable std::mutex mutex_;
  std::map<std::string, std::set<std::string>> arrived_;
  std::set<std::string> damaged_;
  std::atomic<int> next_{0};
  std::atomic<int> late_{0};
};

// Every measurement counted once all runs are over.
struct Count {
  int measurements = 0;
  int trend_lost = 0, trend_twice = 0;
  int mqtt_lost = 0, queued = 0;
  int broken_lines = 0;
  std::string detail;  // the first faults found, for the failure message
};

std::map<std::string, int> stamps_in_lines(const std::string& text, const std::regex& re) {
  std::map<std::string, int> counts;
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) ++counts[(*it)[1].str()];
  return counts;
}

Count count(const Site& site, const testing_support::Subscriber& sub) {
  Count c;
  const auto& inst = site.inst();
  // Messages by (tag, stamp).
  std::set<std::pair<std::string, std::string>> received;
  static const std::regex payload_re(R"re("Tag": "([^"]*)".*"FileName": "(\d{14})\.)re");
  for (const std::string& p : sub.payloads()) {
    std::smatch m;
    if (std::regex_search(p, m, payload_re)) received.insert({m[1].str(), m[2].str()});
  }
  // Queue lines: whole ones by (tag, stamp); any other is broken.
  std::set<std::pair<std::string, std::string>> queued;
  static const std::regex line_re("^([^\\a]+)\\a;\\a\\{\"Tag\":.*\"FileName\":\"(\\d{14})\\.[a-z]{3}\".*\\}$");
  const std::string queue = util::read_file_if_exists(inst / "mqtt_work.json").value_or("");
  std::size_t pos = 0;
  while (pos < queue.size()) {
    std::size_t end = queue.find('\n', pos);
    std::string line = queue.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? queue.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::smatch m;
    if (end != std::string::npos && std::regex_match(line, m, line_re)) {
      queued.insert({m[1].str(), m[2].str()});
    } else {
      ++c.broken_lines;
      if (c.detail.size() < 2000) c.detail += "broken queue line: " + line.substr(0, 80) + "\n";
    }
  }
  if (fs::exists(inst / "mqtt_torn_lines"))
    c.detail += "torn lines: " + read_bytes(inst / "mqtt_torn_lines").substr(0, 200) + "\n";

  for (const auto& [tag, stamps] : site.arrived()) {
    const fs::path trend_file = inst / "trend" / (tag + ".csv");
    const std::string csv = util::read_file_if_exists(trend_file).value_or("");
    std::string field;
    trend::append_csv_field(field, tag);
    const auto rows = stamps_in_lines(csv, std::regex("\n" + field + ",[^\r\n]*,(\\d{14})\\.(?:trm|csv),"));
    // Every line of the trend file is one row of the header's width.
    if (!csv.empty()) {
      const std::size_t unreadable = trend::read_csv(trend_file, true).unreadable.count;
      c.broken_lines += static_cast<int>(unreadable);
      if (unreadable && c.detail.size() < 2000) c.detail += tag + ".csv: " + std::to_string(unreadable) + " lines no row\n";
    }
    for (const std::string& stamp : stamps) {
      ++c.measurements;
      auto it = rows.find(stamp);
      int n = it == rows.end() ? 0 : it->second;
      if (n == 0) ++c.trend_lost;
      if (n > 1) c.trend_twice += n - 1;
      if ((n != 1) && c.detail.size() < 2000)
        c.detail += tag + " " + stamp + ": " + std::to_string(n) + " trend rows\n";
      const bool sent = received.count({tag, stamp}) > 0, waiting = queued.count({tag, stamp}) > 0;
      if (!sent && !waiting) {
        ++c.mqtt_lost;
        if (c.detail.size() < 2000) c.detail += tag + " " + stamp + ": neither received nor queued\n";
      }
      if (!sent && waiting) ++c.queued;
    }
  }
  return c;
}

// How the runs of the rounds ended.
struct Runs {
  int total = 0, busy = 0, waited = 0, set_aside = 0, failed = 0;
  std::string detail;
  void add(const std::string& what, Started& run, bool killed = false) {
    int status = run.wait();
    ++total;
    const std::string err = run.err();
    if (err.find("WAIT: the install folder") != std::string::npos) ++waited;
    if (status == 75 && err.find("BUSY: the install folder") != std::string::npos) {
      ++busy;
      return;
    }
    // A picker run that set a damaged file aside and did all else.
    if (status == 65 && err.find("SET ASIDE: ") != std::string::npos &&
        err.find("Uncaught exception") == std::string::npos) {
      ++set_aside;
      return;
    }
    if (killed || status == 0) return;
    ++failed;
    if (detail.size() < 2000) detail += what + ": status " + std::to_string(status) + "\n" + err.substr(0, 400) + "\n";
  }
};

enum class Race { TwoPickers, ForwarderByHand, AgerDuringPicker, KilledPicker };

struct RaceCase {
  const char* name;
  Race race;
};

void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.name; }

class Races : public ::testing::TestWithParam<RaceCase> {};

TEST_P(Races, OverlappingRunsLoseNothing) {
  const RaceCase& rc = GetParam();
  testing_support::Broker broker;
  testing_support::Subscriber sub(broker.port(), TOPIC);
  Site site(broker.port());
  const int rounds = full_run() ? 20 : 4;
  std::mt19937 random(std::random_device{}());
  Runs runs;

  // A first file and a run that hands it over before the rounds, so that an
  // ager that takes the folder ahead of the first picker finds a trend file
  // to trim (with none it ends with "No trend csv file found").
  site.arrive(TAGS[0]);
  runs.add("picker", *site.start("run_picker.sh", "picker-first"));
  ASSERT_TRUE(fs::exists(site.inst() / "trend" / (TAGS[0] + ".csv"))) << runs.detail;

  // The device: a new file every 50 ms on average while the rounds run,
  // fewer rows a second than the forwarder's limit lets out, so that the
  // queue does not grow from round to round.
  std::atomic<bool> stop{false};
  std::thread device([&] {
    std::mt19937 r(std::random_device{}());
    for (int n = 1; !stop; ++n) {
      site.arrive(TAGS[r() % TAGS.size()]);
      if (n % 10 == 0) site.arrive_damaged(TAGS[r() % TAGS.size()]);
      if (n % 10 == 5) site.arrive_late(TAGS[r() % TAGS.size()]);
      std::this_thread::sleep_for(std::chrono::milliseconds(30 + r() % 40));
    }
  });
  int kills = 0;
  std::vector<int> torn;  // the rounds that began with a torn queue line
  for (int round = 0; round < rounds; ++round) {
    const std::string n = std::to_string(round);
    if (round % 2 == 1 && site.tear_queue(round)) torn.push_back(round);
    auto picker = site.start("run_picker.sh", "picker-a" + n);
    std::unique_ptr<Started> other;
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 150));
    switch (rc.race) {
      case Race::TwoPickers: other = site.start("run_picker.sh", "picker-b" + n); break;
      case Race::ForwarderByHand: other = site.start_here("mqtt_forwarder", "forwarder" + n); break;
      case Race::AgerDuringPicker: other = site.start("run_csv_age.sh", "ager" + n); break;
      case Race::KilledPicker:
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
        picker->kill_group();
        ++kills;
        break;
    }
    runs.add("picker", *picker, rc.race == Race::KilledPicker);
    if (other) runs.add(rc.name, *other);
  }
  stop = true;
  device.join();

  // One quiet run hands over what is left and forwards the queue.
  auto last = site.start("run_picker.sh", "picker-last");
  int last_status = last->wait();
  EXPECT_TRUE(last_status == 0 || (last_status == 65 && last->err().find("SET ASIDE: ") != std::string::npos))
      << last->err();
  // Every damaged upload is listed as set aside: once, unless a kill came
  // between its listing and the index that remembers it.
  const std::string list = util::read_file_if_exists(site.inst() / "picker_set_aside.txt").value_or("");
  int damaged_missing = 0, damaged_twice = 0;
  for (const std::string& path : site.damaged()) {
    int n = 0;
    for (std::size_t at = 0; (at = list.find("\t" + path + "\t", at)) != std::string::npos; ++at) ++n;
    damaged_missing += n == 0;
    damaged_twice += n > 1;
  }
  const auto arrived = site.arrived();
  std::size_t total = 0;
  for (const auto& [tag, stamps] : arrived) total += stamps.size();
  sub.wait_for(total, 20s);
  Count c = count(site, sub);

  std::cout << "race " << rc.name << ": " << rounds << " rounds, " << runs.total << " runs (" << runs.busy
            << " busy picker runs, " << runs.waited << " waited, " << kills << " killed), " << c.measurements
            << " measurements, trend rows lost " << c.trend_lost << ", trend rows twice " << c.trend_twice
            << ", messages lost " << c.mqtt_lost << " (" << c.queued << " still queued), broken queue lines "
            << c.broken_lines << ", failed runs " << runs.failed << ", damaged files " << site.damaged().size()
            << " (not listed " << damaged_missing << ", listed twice " << damaged_twice << ")" << std::endl;
  // Every torn line went to the torn lines (a kill may leave one there twice), none to the broker.
  const std::string torn_lines = util::read_file_if_exists(site.inst() / "mqtt_torn_lines").value_or("");
  int torn_missing = 0, torn_sent = 0;
  for (int round : torn) {
    const std::string mark = "\"MeasureTime\":\"torn-" + std::to_string(round);
    torn_missing += torn_lines.find(mark) == std::string::npos;
    for (const std::string& p : sub.payloads())
      torn_sent += p.find("torn-" + std::to_string(round)) != std::string::npos;
  }
  std::cout << "race " << rc.name << ": torn queue lines " << torn.size() << " (not set aside " << torn_missing
            << ", sent " << torn_sent << ")" << std::endl;
  EXPECT_GT(torn.size(), 0u);
  EXPECT_EQ(torn_missing, 0) << torn_lines;
  EXPECT_EQ(torn_sent, 0);
  EXPECT_EQ(damaged_missing, 0) << list;
  if (rc.race != Race::KilledPicker) {
    EXPECT_EQ(damaged_twice, 0) << list;
  }
  EXPECT_GT(c.measurements, 0);
  EXPECT_EQ(c.trend_lost, 0) << c.detail;
  EXPECT_EQ(c.mqtt_lost, 0) << c.detail;
  EXPECT_EQ(c.broken_lines, 0) << c.detail;
  EXPECT_EQ(runs.failed, 0) << runs.detail;
  // A picker killed between a tag's plug-in calls and its mark hands those
  // records over again (its mark did not move): their rows stand twice.
  // Runs that overlap without a kill never repeat a row.
  if (rc.race != Race::KilledPicker) {
    EXPECT_EQ(c.trend_twice, 0) << c.detail;
  }
  EXPECT_EQ(c.queued, 0) << "the quiet run forwards the whole queue";
}

INSTANTIATE_TEST_SUITE_P(Overlaps, Races,
                         ::testing::Values(RaceCase{"two_pickers", Race::TwoPickers},
                                           RaceCase{"forwarder_by_hand", Race::ForwarderByHand},
                                           RaceCase{"ager_during_picker", Race::AgerDuringPicker},
                                           RaceCase{"killed_picker", Race::KilledPicker}),
                         [](const auto& info) { return std::string(info.param.name); });

// While a run holds the folder, the ager and a forwarder started by hand
// wait, say so once, and do their work as soon as the lock is free; a
// picker run does nothing.
TEST(RunLockInstalled, TheAgerAndAForwarderByHandWaitAPickerRunDoesNothing) {
  testing_support::Broker broker;
  testing_support::Subscriber sub(broker.port(), TOPIC);
  Site site(broker.port());
  site.arrive("Pump1");
  auto first = site.start("run_picker.sh", "first");
  ASSERT_EQ(first->wait(), 0) << first->err();
  site.arrive("Pump1");
  write_bytes(site.inst() / "mqtt_work.json", "");

  auto held = std::make_unique<util::FileLock>(util::try_lock_file(site.inst() / "trm_run.lock"));
  ASSERT_TRUE(held->held());
  auto ager = site.start("run_csv_age.sh", "ager");
  auto forwarder = site.start_here("mqtt_forwarder", "forwarder");
  auto picker = site.start("run_picker.sh", "picker");
  EXPECT_EQ(picker->wait(), 75);
  const std::string shown = site.inst().path().string();
  EXPECT_EQ(picker->err(), "BUSY: the install folder \"" + shown +
                               "\" is in use by another run; this run does nothing and leaves the work to the next "
                               "one\n");
  std::this_thread::sleep_for(1500ms);
  const std::string wait_line =
      "WAIT: the install folder \"" + shown + "\" is in use by another run; waiting for it, at most 180 minutes\n";
  EXPECT_EQ(ager->err(), wait_line);
  EXPECT_EQ(forwarder->err(), wait_line);
  EXPECT_EQ(ager->out(), "");  // nothing done yet
  EXPECT_EQ(forwarder->out(), "");
  held.reset();
  EXPECT_EQ(ager->wait(), 0) << ager->err();
  EXPECT_EQ(forwarder->wait(), 0) << forwarder->err();
  EXPECT_THAT(ager->out(), HasSubstr("Pump1.csv")) << ager->out();
  EXPECT_THAT(forwarder->out(), HasSubstr("rows sent in total")) << forwarder->out();
  EXPECT_EQ(ager->err(), wait_line);
  // The busy picker left its work to this run.
  auto next = site.start("run_picker.sh", "next");
  ASSERT_EQ(next->wait(), 0) << next->err();
  EXPECT_THAT(next->out(), HasSubstr("# start processing \"Pump1\"" + std::string(23, ' ') + "    1 ")) << next->out();
}

}  // namespace
}  // namespace system_test
