// The whole toolkit in one install folder: both installers, sample data of
// three tags, a real broker, the job scripts run by bash as cron runs them,
// a second picker run, an ager run, and the launch scripts.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "install_folder.hpp"
#include "support/broker.hpp"
#include "support/temp_dir.hpp"
#include "tools/sample_maker.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/time_util.hpp"

namespace system_test {
namespace {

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
    return "{\"Tag\": \"" + json_tag + "\", \"MeasureTime\": \"" + measure_time() + "\", \"Ident\": \"" +
           json_ident + "\", \"FileName\": \"" + file_name() +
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

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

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
      tools::SampleSpec spec;
      spec.ident = ident;
      spec.n_samples = 16;
      spec.set("ODR", 3200);
      spec.set("Vdd3V3", 3.3);
      spec.set("HAccPk3D", 1.25);
      spec.set("Dev_Tmp", 36.5);
      // The binary reader scales Act_ms by 0.001, the text reader does not.
      spec.set("Act_ms", kind == tools::SampleKind::Trm ? 5000 : 5);
      spec.bom = true;
      util::CivilTime start = local_days_ago(days_ago);
      std::filesystem::create_directories(data / tag);
      tools::write_series(data / tag, kind, spec, start, count, step);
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
    tools::SampleSpec spare;
    std::filesystem::create_directories(data / "+plus_archive");
    tools::write_series(data / "+plus_archive", tools::SampleKind::Trm, spare, local_days_ago(1), 1, 0);
    write_bytes(data / "readme.txt", "not a tag\n");
    write_bytes(data / "fan-3" / "notes.txt", "not a measurement\n");
    return samples;
  }

  std::optional<std::string> saved_tz_;
};

TEST_F(WholeSystem, InstallPickForwardAgeAndLaunch) {
  InstallFolder inst("trend site ü");
  testing_support::Broker broker;
  testing_support::Subscriber subscriber(broker.port(), TOPIC);

  // Install, as a user would, in the install folder.
  for (const char* installer : {"trm_trend_setup", "mqtt_installer"}) {
    util::ProcessResult r = inst.run_here(installer);
    ASSERT_EQ(r.status, 0) << installer << ": " << describe(r);
  }

  // Point the templates at the data, the broker and fewer items.
  // The launch scripts pass their arguments on unquoted, so the data
  // folder's path, which the test hands to one of them, holds no blank.
  std::filesystem::path root = inst.temp() / "site-data";
  std::vector<Sample> samples = make_data(root / "data");
  std::string conf = read_bytes(inst / "trm_trend_linux.conf");
  conf = replace_once(conf, "/home/user/trm_base/TREM_ROOT\t", root.string() + "\t");
  conf = replace_once(conf, "\t# csv oldest age", "30\t# csv oldest age");
  write_bytes(inst / "trm_trend_linux.conf", conf);
  std::string settings = read_bytes(inst / "mqtt_forwarder.conf");
  settings = replace_once(settings, "borker_host = localhost\n", "borker_host = 127.0.0.1\n");
  settings = replace_once(settings, "borker_port = 1883\n", "borker_port = " + std::to_string(broker.port()) + "\n");
  settings += "qos = 1\n";
  write_bytes(inst / "mqtt_forwarder.conf", settings);
  write_bytes(inst / "mqtt_items.conf", ITEMS);

  // First picker run, through the job script.
  util::ProcessResult job = inst.run_as_cron("job_picker.sh");
  ASSERT_EQ(job.status, 0) << describe(job);
  EXPECT_EQ(job.out, "");
  std::string msg = read_bytes(inst / "picker_msg.log");
  EXPECT_EQ(read_bytes(inst / "picker_err.log"), "") << msg;

  // The work queue was sent whole: the sent lines are the last-sent file.
  EXPECT_EQ(read_bytes(inst / "mqtt_work.json"), "");
  EXPECT_FALSE(std::filesystem::exists(inst / "mqtt_temp.json"));
  std::string last_sent = read_bytes(inst / "mqtt_last_sent");
  std::vector<std::string> sent = lines_of(last_sent);
  ASSERT_EQ(sent.size(), samples.size()) << last_sent;

  // The tags in the order the picker took them, each tag's lines together.
  std::vector<std::string> tag_order;
  for (const std::string& line : sent) {
    std::string tag = line.substr(0, line.find(SEP));
    if (tag_order.empty() || tag_order.back() != tag) tag_order.push_back(tag);
  }
  ASSERT_EQ(tag_order.size(), 3u) << last_sent;
  std::vector<Sample> expected;
  for (const std::string& tag : tag_order)
    for (const Sample& s : samples)
      if (s.tag == tag) expected.push_back(s);
  ASSERT_EQ(expected.size(), samples.size()) << last_sent;

  for (std::size_t i = 0; i < sent.size(); ++i) {
    const Sample& s = expected[i];
    EXPECT_TRUE(sent[i].starts_with(s.tag + SEP + s.json_row_head())) << sent[i];
    EXPECT_TRUE(sent[i].ends_with(",\"Dev_Tmp\":36.5}")) << sent[i];
  }

  // The exact messages, in queue order.
  ASSERT_TRUE(subscriber.wait_for(expected.size(), std::chrono::seconds(20))) << broker.log();
  std::vector<testing_support::ReceivedMessage> received = subscriber.messages();
  ASSERT_EQ(received.size(), expected.size());
  for (std::size_t i = 0; i < received.size(); ++i) {
    EXPECT_EQ(received[i].topic, TOPIC);
    EXPECT_EQ(received[i].payload, expected[i].payload()) << i;
    EXPECT_FALSE(received[i].retain);
  }

  // The picker's report and the forwarder's, echoed by the closing script.
  EXPECT_NE(msg.find("# trm_trend_picker setting:\ndata_dir  \"" + (root / "data" / "*").string() +
                     "\" (3 found)\ncsv time  JST\n\n"),
            std::string::npos)
      << msg;
  std::size_t at = 0;
  for (const std::string& tag : tag_order) {
    int count = static_cast<int>(std::count_if(samples.begin(), samples.end(), [&](const Sample& s) { return s.tag == tag; }));
    char rows[8];
    std::snprintf(rows, sizeof rows, "%4d", count);
    std::string start = "# start processing " + util::mix_format("\"" + tag + "\"", 30) + " " + rows + " ";
    std::size_t found = msg.find(start, at);
    ASSERT_NE(found, std::string::npos) << start << "\n" << msg;
    EXPECT_EQ(msg.substr(found + start.size() + 8, 20), " 1970/01/01 00:00:00") << msg;
    at = found + start.size();
  }
  EXPECT_NE(msg.find("\ncommandline: ./ttrend_pgin_close.sh\n"), std::string::npos) << msg;
  EXPECT_NE(msg.find("\n        7 rows sent in total\n"), std::string::npos) << msg;
  EXPECT_NE(msg.find("Tag = " + util::mix_format("\"pump A\"", 25) + "     3 rows sent"), std::string::npos) << msg;

  // Marks: the newest measurement of each tag, in UTC.
  for (const std::string& tag : tag_order) {
    const Sample* newest = nullptr;
    for (const Sample& s : samples)
      if (s.tag == tag && (!newest || s.utc() > newest->utc())) newest = &s;
    EXPECT_EQ(read_bytes(inst / "control" / tag), util::format_utc(newest->utc(), "%Y-%m-%dT%H:%M:%S+00:00") + "\n")
        << tag;
  }
  EXPECT_FALSE(std::filesystem::exists(inst / "control" / "+plus_archive"));

  // Trend CSV files: byte-order mark and header, then one row per file.
  std::map<std::string, std::string> trend_before;
  for (const std::string& tag : tag_order) {
    std::string csv = read_bytes(inst / "trend" / (tag + ".csv"));
    trend_before[tag] = csv;
    std::vector<std::string> lines = lines_of(csv);
    ASSERT_FALSE(lines.empty()) << tag;
    EXPECT_EQ(lines[0], CSV_HEADER) << tag;
    std::vector<std::string> names = split_commas(lines[0].substr(BOM.size()));
    auto column = [&](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    std::vector<const Sample*> rows;
    for (const Sample& s : expected)
      if (s.tag == tag) rows.push_back(&s);
    ASSERT_EQ(lines.size(), rows.size() + 1) << csv;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      std::vector<std::string> f = split_commas(lines[i + 1]);
      ASSERT_EQ(f.size(), 36u) << lines[i + 1];
      const util::CivilTime& t = rows[i]->local;
      char when[32];
      std::snprintf(when, sizeof when, "%04d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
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

  // A second run finds nothing new and sends nothing.
  job = inst.run_as_cron("job_picker.sh");
  ASSERT_EQ(job.status, 0) << describe(job);
  msg = read_bytes(inst / "picker_msg.log");
  EXPECT_EQ(read_bytes(inst / "picker_err.log"), "") << msg;
  for (const std::string& tag : tag_order)
    EXPECT_NE(msg.find("# start processing " + util::mix_format("\"" + tag + "\"", 30) + "    0 "), std::string::npos)
        << msg;
  EXPECT_NE(msg.find("\n        0 rows sent in total\n"), std::string::npos) << msg;
  EXPECT_EQ(read_bytes(inst / "mqtt_work.json"), "");
  EXPECT_EQ(read_bytes(inst / "mqtt_last_sent"), last_sent);
  for (const std::string& tag : tag_order) EXPECT_EQ(read_bytes(inst / "trend" / (tag + ".csv")), trend_before[tag]);
  EXPECT_FALSE(subscriber.wait_for(expected.size() + 1, std::chrono::milliseconds(500)));

  // The ager's job: a backup of each file, then rows older than 30 days go.
  job = inst.run_as_cron("job_csv_age.sh");
  ASSERT_EQ(job.status, 0) << describe(job);
  std::string age_msg = read_bytes(inst / "csvage_msg.log");
  EXPECT_EQ(read_bytes(inst / "csvage_err.log"), "") << age_msg;
  EXPECT_NE(age_msg.find("    max csv age      30 days\n"), std::string::npos) << age_msg;
  EXPECT_NE(age_msg.find(util::mix_format("pump A.csv", 30) + "    3 ->    1\n"), std::string::npos) << age_msg;
  EXPECT_NE(age_msg.find(util::mix_format("ポンプ2.csv", 30) + "    2 ->    2\n"), std::string::npos) << age_msg;
  // The rewrite ends every line with CR LF.
  EXPECT_EQ(read_bytes(inst / "trend" / "pump A.csv"), CSV_HEADER + "\r\n" + lines_of(trend_before["pump A"])[3] + "\r\n");
  std::string unzip = testing_support::require_tool("unzip");
  for (const std::string& tag : tag_order) {
    std::filesystem::path zip = inst / "trend" / "backup" / (tag + ".csv.1.zip");
    util::ProcessResult r = util::run_process(unzip, {"-p", zip.string(), tag + ".csv"});
    ASSERT_EQ(r.status, 0) << zip << ": " << describe(r);
    EXPECT_EQ(r.out, trend_before[tag]) << tag;
  }

  // The launch scripts, started by hand from another folder with arguments.
  std::filesystem::path tag_folder = root / "data" / "fan-3";
  util::ProcessResult launch = util::run_process("/bin/bash", {(inst / "run_picker.sh").string(), tag_folder.string()},
                                                 run_in(inst.temp(), {std::string("TZ=") + TEST_TZ}));
  ASSERT_EQ(launch.status, 0) << describe(launch);
  EXPECT_NE(launch.out.find("data_dir  \"" + tag_folder.string() + "\"\n"), std::string::npos) << launch.out;
  EXPECT_NE(launch.out.find("# start processing " + util::mix_format("\"fan-3\"", 30) + "    0 "), std::string::npos)
      << launch.out;
  launch = util::run_process("/bin/bash", {(inst / "run_csv_age.sh").string(), "trend/fan-3.csv", "-a", "1"},
                             run_in(inst.temp(), {std::string("TZ=") + TEST_TZ}));
  ASSERT_EQ(launch.status, 0) << describe(launch);
  EXPECT_NE(launch.out.find("    trend csv files  \"trend/fan-3.csv\"\n"), std::string::npos) << launch.out;
  EXPECT_NE(launch.out.find(util::mix_format("fan-3.csv", 30) + "    2 ->    0\n"), std::string::npos) << launch.out;
  EXPECT_TRUE(util::is_regular_file(inst / "trend" / "backup" / "fan-3.csv.2.zip"));
}

}  // namespace
}  // namespace system_test
