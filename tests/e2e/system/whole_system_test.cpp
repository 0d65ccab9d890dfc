// The whole toolkit in one install folder: both installers, sample data of
// three tags, a real broker, the job scripts run by bash as cron runs them,
// a second picker run, an ager run, and the launch scripts.

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>

#include "install_folder.hpp"
#include "support/broker.hpp"
#include "support/lines.hpp"
#include "support/temp_dir.hpp"
#include "tools/sample_maker.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/time_util.hpp"

namespace system_test {
namespace {

using testing::HasSubstr;

using testing_support::read_bytes;
using testing_support::write_bytes;

const std::string BOM = "\xEF\xBB\xBF";
const std::string SEP = "\a;\a";
const std::string TOPIC = "tremola/measurements";

const std::string CSV_HEADER =
    BOM +
    "Tag,MeasureTime,UTC_Offset,Ident,FileName,ODR,N_Samples,Act_ms,Vdd3V3,RAccAveX,RAccAveY,RAccAveZ,"
    "RAccPkXP,RAccPkXN,RAccPkYP,RAccPkYN,RAccPkZP,RAccPkZN,HAccPkX,HAccPkY,HAccPkZ,HAccPk3D,HAccRmsX,"
    "HAccRmsY,HAccRmsZ,HAccRms3D,VelPkX,VelPkY,VelPkZ,VelPk3D,VelRmsX,VelRmsY,VelRmsZ,VelRms3D,AP_RSSI,Dev_Tmp";

// The items the test's messages carry: a few of each kind, and one key that
// no record has.
const char* ITEMS = "Ident\nFileName\nODR\nN_Samples  # whole number\nAct_ms\nVdd3V3\nHAccPk3D\nDev_Tmp\nNo_Such_Key\n";
// What the closing script's forwarder says of it, in the picker's error log.
const std::string ITEMS_WARNING =
    "## stderr of ./ttrend_pgin_close.sh:\nCONFIG WARNING: \"mqtt_items.conf\": \"No_Such_Key\" is no record key; "
    "every "
    "message carries null for it (keys are spelt exactly, letter case included)\n";

// One measurement file as the test made it.
struct Sample {
  std::string tag;
  std::string json_tag;  // the tag as a JSON string escapes it
  std::string ident;
  std::string json_ident;
  util::CivilTime local;  // measurement time on the wall clock of TEST_TZ
  std::string ext;        // "trm" or "csv"

  std::string stamp() const { return tools::time_stamp(local); }
  std::int64_t utc() const { return util::civil_to_seconds(local) - TEST_TZ_OFFSET; }
  std::string measure_time() const { return util::format_utc(utc(), "%Y-%m-%dT%H:%M:%SZ"); }
  std::string file_name() const { return stamp() + "." + ext; }

  // The message the broker delivers for this measurement.
  std::string payload() const {
    return "{\"Tag\": \"" + json_tag + "\", \"MeasureTime\": \"" + measure_time() + "\", \"Ident\": \"" + json_ident +
           "\", \"FileName\": \"" + file_name() +
           "\", \"ODR\": 3200, \"N_Samples\": 16, \"Act_ms\": 5, \"Vdd3V3\": 3.3, \"HAccPk3D\": 1.25, "
           "\"Dev_Tmp\": 36.5, \"No_Such_Key\": null}";
  }
  // The start of its JSON row in the work queue.
  std::string json_row_head() const {
    return "{\"Tag\":\"" + json_tag + "\",\"MeasureTime\":\"" + measure_time() + "\",\"Ident\":\"" + json_ident +
           "\",\"FileName\":\"" + file_name() + "\",\"ODR\":3200,\"N_Samples\":16,\"Act_ms\":5,\"Vdd3V3\":3.3,";
  }
};

util::CivilTime local_days_ago(double days) {
  auto now = static_cast<std::int64_t>(util::now_seconds());
  now -= now % 60;  // whole minutes keep the stamps readable
  return util::seconds_to_civil(now + TEST_TZ_OFFSET - static_cast<std::int64_t>(days * 86400));
}

using testing_support::lines_of;

std::vector<std::string> split_commas(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t pos = 0;
  while (true) {
    std::size_t comma = line.find(',', pos);
    fields.push_back(line.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    if (comma == std::string::npos) return fields;
    pos = comma + 1;
  }
}

std::string replace_once(std::string text, const std::string& from, const std::string& to) {
  std::size_t pos = text.find(from);
  if (pos == std::string::npos) throw std::runtime_error("no \"" + from + "\" in:\n" + text);
  return text.replace(pos, from.size(), to);
}

class WholeSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    saved_tz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", TEST_TZ, 1);
    tzset();
  }
  void TearDown() override {
    if (saved_tz_)
      setenv("TZ", saved_tz_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

  // Writes the sample files and returns them, oldest first within each tag.
  std::vector<Sample> make_data(const std::filesystem::path& data) {
    std::vector<Sample> samples;
    auto add = [&](const std::string& tag, const std::string& json_tag, const std::string& ident,
                   const std::string& json_ident, tools::SampleKind kind, double days_ago, int count,
                   std::int64_t step) {
      tools::SampleShape shape;
      shape.ident = ident;
      shape.n_samples = 16;
      shape.set("ODR", 3200);
      shape.set("Vdd3V3", 3.3);
      shape.set("HAccPk3D", 1.25);
      shape.set("Dev_Tmp", 36.5);
      // The binary reader scales Act_ms by 0.001, the text reader does not.
      shape.set("Act_ms", kind == tools::SampleKind::Trm ? 5000 : 5);
      shape.bom = true;
      util::CivilTime start = local_days_ago(days_ago);
      std::filesystem::create_directories(data / tag);
      tools::write_series(data / tag, kind, shape, start, count, step);
      for (int i = 0; i < count; ++i)
        samples.push_back({tag, json_tag, ident, json_ident, tools::add_seconds(start, i * step),
                           kind == tools::SampleKind::Trm ? "trm" : "csv"});
    };
    add("pump A", "pump A", "TRM-0001", "TRM-0001", tools::SampleKind::Trm, 45, 3, 10 * 86400);
    add("ポンプ2", "\\u30dd\\u30f3\\u30d72", "Dev ü", "Dev \\u00fc", tools::SampleKind::Csv, 3, 2, 3600);
    add("fan-3", "fan-3", "TRM-0003", "TRM-0003", tools::SampleKind::Trm, 2, 1, 0);
    add("fan-3", "fan-3", "TRM-0003", "TRM-0003", tools::SampleKind::Csv, 1, 1, 0);
    // Neither a folder named +plus_... nor a file beside the tags is a tag;
    // a file that is no measurement file is not read.
    tools::SampleShape spare;
    std::filesystem::create_directories(data / "+plus_archive");
    tools::write_series(data / "+plus_archive", tools::SampleKind::Trm, spare, local_days_ago(1), 1, 0);
    write_bytes(data / "readme.txt", "not a tag\n");
    write_bytes(data / "fan-3" / "notes.txt", "not a measurement\n");
    return samples;
  }

  // Both installers, then the templates pointed at the data, the broker and
  // fewer items. The launch scripts pass their arguments on unquoted, so the
  // data folder's path, which the test hands to one of them, holds no blank.
  void install_and_configure() {
    for (const char* installer : {"trm_trend_setup", "mqtt_installer"}) {
      util::ProcessResult r = inst_.run_here(installer);
      ASSERT_EQ(r.status, 0) << installer << ": " << describe(r);
    }
    root_ = inst_.temp() / "site-data";
    samples_ = make_data(root_ / "data");
    std::string conf = read_bytes(inst_ / "trm_trend_linux.conf");
    conf = replace_once(conf, "/home/user/trm_base/TREM_ROOT\t", root_.string() + "\t");
    conf = replace_once(conf, "\t# csv oldest age", "30\t# csv oldest age");
    write_bytes(inst_ / "trm_trend_linux.conf", conf);
    std::string settings = read_bytes(inst_ / "mqtt_forwarder.conf");
    settings = replace_once(settings, "borker_host = localhost\n", "borker_host = 127.0.0.1\n");
    settings = replace_once(settings, "borker_port = 1883\n", "borker_port = " + std::to_string(broker_.port()) + "\n");
    settings += "qos = 1\n";
    write_bytes(inst_ / "mqtt_forwarder.conf", settings);
    write_bytes(inst_ / "mqtt_items.conf", ITEMS);
  }

  // First picker run, through the job script. The work queue was sent
  // whole: the sent lines are the last-sent file, the tags in the order the
  // picker took them, each tag's lines together.
  void first_picker_run() {
    util::ProcessResult job = inst_.run_as_cron("job_picker.sh");
    ASSERT_EQ(job.status, 0) << describe(job);
    EXPECT_EQ(job.out, "");
    msg_ = read_bytes(inst_ / "picker_msg.log");
    EXPECT_EQ(read_bytes(inst_ / "picker_err.log"), ITEMS_WARNING) << msg_;

    EXPECT_EQ(read_bytes(inst_ / "mqtt_work.json"), "");
    EXPECT_FALSE(std::filesystem::exists(inst_ / "mqtt_temp.json"));
    last_sent_ = read_bytes(inst_ / "mqtt_last_sent");
    std::vector<std::string> sent = lines_of(last_sent_);
    ASSERT_EQ(sent.size(), samples_.size()) << last_sent_;

    for (const std::string& line : sent) {
      std::string tag = line.substr(0, line.find(SEP));
      if (tag_order_.empty() || tag_order_.back() != tag) tag_order_.push_back(tag);
    }
    ASSERT_EQ(tag_order_.size(), 3u) << last_sent_;
    for (const std::string& tag : tag_order_)
      for (const Sample& s : samples_)
        if (s.tag == tag) expected_.push_back(s);
    ASSERT_EQ(expected_.size(), samples_.size()) << last_sent_;

    for (std::size_t i = 0; i < sent.size(); ++i) {
      const Sample& s = expected_[i];
      EXPECT_TRUE(sent[i].starts_with(s.tag + SEP + s.json_row_head())) << sent[i];
      EXPECT_TRUE(sent[i].ends_with(",\"Dev_Tmp\":36.5}")) << sent[i];
    }
  }

  // The exact messages, in queue order.
  void messages_arrived() {
    ASSERT_TRUE(subscriber_.wait_for(expected_.size(), std::chrono::seconds(20))) << broker_.log();
    std::vector<testing_support::ReceivedMessage> received = subscriber_.messages();
    ASSERT_EQ(received.size(), expected_.size());
    for (std::size_t i = 0; i < received.size(); ++i) {
      EXPECT_EQ(received[i].topic, TOPIC);
      EXPECT_EQ(received[i].payload, expected_[i].payload()) << i;
      EXPECT_FALSE(received[i].retain);
    }
  }

  // The picker's report and the forwarder's, echoed by the closing script.
  void run_reports() {
    EXPECT_THAT(msg_, HasSubstr("# trm_trend_picker setting:\ndata_dir  \"" + (root_ / "data" / "*").string() +
                                "\" (3 found)\ncsv time  JST\n\n"))
        << msg_;
    // The installed scripts' appends were the picker's, as its note says.
    EXPECT_EQ(read_bytes(inst_ / "picker_plugins.txt"),
              "plug-ins  done by the picker (as installed): ttrend_pgin_csvhdr.sh ttrend_pgin_json.sh "
              "ttrend_pgin_csvdata.sh\n");
    std::size_t at = 0;
    for (const std::string& tag : tag_order_) {
      int count = static_cast<int>(
          std::count_if(samples_.begin(), samples_.end(), [&](const Sample& s) { return s.tag == tag; }));
      char rows[8];
      std::snprintf(rows, sizeof rows, "%4d", count);
      std::string start = "# start processing " + util::mix_format("\"" + tag + "\"", 30) + " " + rows + " ";
      std::size_t found = msg_.find(start, at);
      ASSERT_NE(found, std::string::npos) << start << "\n" << msg_;
      EXPECT_EQ(msg_.substr(found + start.size() + 8, 20), " 1970/01/01 00:00:00") << msg_;
      at = found + start.size();
    }
    EXPECT_THAT(msg_, HasSubstr("\ncommandline: ./ttrend_pgin_close.sh\n")) << msg_;
    EXPECT_THAT(msg_, HasSubstr("\n        7 rows sent in total\n")) << msg_;
    EXPECT_THAT(msg_, HasSubstr("Tag = " + util::mix_format("\"pump A\"", 25) + "     3 rows sent")) << msg_;
  }

  // Marks: the newest measurement of each tag, in UTC.
  void marks_written() {
    for (const std::string& tag : tag_order_) {
      const Sample* newest = nullptr;
      for (const Sample& s : samples_)
        if (s.tag == tag && (!newest || s.utc() > newest->utc())) newest = &s;
      EXPECT_EQ(read_bytes(inst_ / "control" / tag), util::format_utc(newest->utc(), "%Y-%m-%dT%H:%M:%S+00:00") + "\n")
          << tag;
    }
    EXPECT_FALSE(std::filesystem::exists(inst_ / "control" / "+plus_archive"));
  }

  // Trend CSV files: byte-order mark and header, then one row per file.
  void trend_files_written() {
    for (const std::string& tag : tag_order_) {
      std::string csv = read_bytes(inst_ / "trend" / (tag + ".csv"));
      trend_before_[tag] = csv;
      std::vector<std::string> lines = lines_of(csv);
      ASSERT_FALSE(lines.empty()) << tag;
      EXPECT_EQ(lines[0], CSV_HEADER) << tag;
      std::vector<std::string> names = split_commas(lines[0].substr(BOM.size()));
      auto column = [&](const char* name) {
        return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
      };
      std::vector<const Sample*> rows;
      for (const Sample& s : expected_)
        if (s.tag == tag) rows.push_back(&s);
      ASSERT_EQ(lines.size(), rows.size() + 1) << csv;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        std::vector<std::string> f = split_commas(lines[i + 1]);
        ASSERT_EQ(f.size(), 36u) << lines[i + 1];
        const util::CivilTime& t = rows[i]->local;
        char when[32];
        std::snprintf(when, sizeof when, "%04d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                      t.second);
        EXPECT_EQ(f[column("Tag")], tag);
        EXPECT_EQ(f[column("MeasureTime")], when);
        EXPECT_EQ(f[column("UTC_Offset")], "9.0");
        EXPECT_EQ(f[column("Ident")], rows[i]->ident);
        EXPECT_EQ(f[column("FileName")], rows[i]->file_name());
        EXPECT_EQ(f[column("ODR")], "3200");
        EXPECT_EQ(f[column("N_Samples")], "16");
        EXPECT_EQ(f[column("Act_ms")], "5");
        EXPECT_EQ(f[column("Vdd3V3")], "3.300");
        EXPECT_EQ(f[column("HAccPk3D")], "1.250");
        EXPECT_EQ(f[column("Dev_Tmp")], "36.5");
      }
    }
  }

  // A second run finds nothing new and sends nothing.
  void second_picker_run_sends_nothing() {
    util::ProcessResult job = inst_.run_as_cron("job_picker.sh");
    ASSERT_EQ(job.status, 0) << describe(job);
    std::string msg = read_bytes(inst_ / "picker_msg.log");
    EXPECT_EQ(read_bytes(inst_ / "picker_err.log"), ITEMS_WARNING) << msg;
    for (const std::string& tag : tag_order_)
      EXPECT_THAT(msg, HasSubstr("# start processing " + util::mix_format("\"" + tag + "\"", 30) + "    0 ")) << msg;
    EXPECT_THAT(msg, HasSubstr("\n        0 rows sent in total\n")) << msg;
    EXPECT_EQ(read_bytes(inst_ / "mqtt_work.json"), "");
    EXPECT_EQ(read_bytes(inst_ / "mqtt_last_sent"), last_sent_);
    for (const std::string& tag : tag_order_)
      EXPECT_EQ(read_bytes(inst_ / "trend" / (tag + ".csv")), trend_before_[tag]);
    EXPECT_FALSE(subscriber_.wait_for(expected_.size() + 1, std::chrono::milliseconds(500)));
  }

  // The ager's job: a backup of each file, then rows older than 30 days go;
  // the rewrite ends every line with CR LF.
  void ager_job() {
    util::ProcessResult job = inst_.run_as_cron("job_csv_age.sh");
    ASSERT_EQ(job.status, 0) << describe(job);
    std::string age_msg = read_bytes(inst_ / "csvage_msg.log");
    EXPECT_EQ(read_bytes(inst_ / "csvage_err.log"), "") << age_msg;
    EXPECT_THAT(age_msg, HasSubstr("    max csv age      30 days\n")) << age_msg;
    EXPECT_THAT(age_msg, HasSubstr(util::mix_format("pump A.csv", 30) + "    3 ->    1\n")) << age_msg;
    EXPECT_THAT(age_msg, HasSubstr(util::mix_format("ポンプ2.csv", 30) + "    2 ->    2\n")) << age_msg;
    EXPECT_EQ(read_bytes(inst_ / "trend" / "pump A.csv"),
              CSV_HEADER + "\r\n" + lines_of(trend_before_["pump A"])[3] + "\r\n");
    std::string unzip = testing_support::require_tool("unzip");
    for (const std::string& tag : tag_order_) {
      std::filesystem::path zip = inst_ / "trend" / "backup" / (tag + ".csv.1.zip");
      util::ProcessResult r = util::run_process(unzip, {"-p", zip.string(), tag + ".csv"});
      ASSERT_EQ(r.status, 0) << zip << ": " << describe(r);
      EXPECT_EQ(r.out, trend_before_[tag]) << tag;
    }
  }

  // The launch scripts, started by hand from another folder with arguments.
  void launch_scripts() {
    std::filesystem::path tag_folder = root_ / "data" / "fan-3";
    util::ProcessResult launch =
        util::run_process("/bin/bash", {(inst_ / "run_picker.sh").string(), tag_folder.string()},
                          run_in(inst_.temp(), {std::string("TZ=") + TEST_TZ}));
    ASSERT_EQ(launch.status, 0) << describe(launch);
    EXPECT_THAT(launch.out, HasSubstr("data_dir  \"" + tag_folder.string() + "\"\n")) << launch.out;
    EXPECT_THAT(launch.out, HasSubstr("# start processing " + util::mix_format("\"fan-3\"", 30) + "    0 "))
        << launch.out;
    launch = util::run_process("/bin/bash", {(inst_ / "run_csv_age.sh").string(), "trend/fan-3.csv", "-a", "1"},
                               run_in(inst_.temp(), {std::string("TZ=") + TEST_TZ}));
    ASSERT_EQ(launch.status, 0) << describe(launch);
    EXPECT_THAT(launch.out, HasSubstr("    trend csv files  \"trend/fan-3.csv\"\n")) << launch.out;
    EXPECT_THAT(launch.out, HasSubstr(util::mix_format("fan-3.csv", 30) + "    2 ->    0\n")) << launch.out;
    EXPECT_TRUE(util::is_regular_file(inst_ / "trend" / "backup" / "fan-3.csv.2.zip"));
  }

  std::optional<std::string> saved_tz_;
  InstallFolder inst_{"trend site ü"};
  testing_support::Broker broker_;
  testing_support::Subscriber subscriber_{broker_.port(), TOPIC};
  std::filesystem::path root_;                       // the site's data root
  std::vector<Sample> samples_;                      // as made, oldest first within each tag
  std::vector<std::string> tag_order_;               // the tags in the order the picker took them
  std::vector<Sample> expected_;                     // the samples in queue order
  std::string msg_;                                  // the first picker run's report
  std::string last_sent_;                            // the last-sent file after the first run
  std::map<std::string, std::string> trend_before_;  // each tag's trend file before the ager
};

// Each phase builds on the one before; a fatal failure in one ends the test.
TEST_F(WholeSystem, InstallPickForwardAgeAndLaunch) {
  ASSERT_NO_FATAL_FAILURE(install_and_configure());
  ASSERT_NO_FATAL_FAILURE(first_picker_run());
  ASSERT_NO_FATAL_FAILURE(messages_arrived());
  ASSERT_NO_FATAL_FAILURE(run_reports());
  ASSERT_NO_FATAL_FAILURE(marks_written());
  ASSERT_NO_FATAL_FAILURE(trend_files_written());
  ASSERT_NO_FATAL_FAILURE(second_picker_run_sends_nothing());
  ASSERT_NO_FATAL_FAILURE(ager_job());
  ASSERT_NO_FATAL_FAILURE(launch_scripts());
}

}  // namespace
}  // namespace system_test
