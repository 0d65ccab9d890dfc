// The whole toolkit under Wine, as a user sets it up on Windows: both
// installers in an install folder whose name holds a blank, "%" and "&", a
// data folder with the tags "R&D", "Pump 1" and "測定", the scripts that the
// installers wrote run by Wine's own cmd (the picker does the appends of
// the CSV and JSON scripts itself while they stand as installed; the tests
// of hostile texts and of a held trend file run both ways), the closing
// script's forwarder publishing to the lane's broker (plain, then TLS), a
// second run that finds nothing new, the ager's script with its ZIP
// backups, and the probe.
//
// Where Wine differs from Windows:
// - chcp: cmd switches to code page 65001 only in a console. Wine gives a
//   program a console only when it starts on a terminal, so this suite runs
//   with a terminal as its standard input (in_console.sh); without one, chcp
//   answers "Invalid code page" and echo writes in the ANSI code page (the
//   byte-order mark becomes "?", "測定" becomes "??"). On Windows every
//   scheduled or double-clicked script has a console.
// - Batch lines: Wine's cmd reads a batch file's own lines in the OEM code
//   page even after chcp 65001; Windows reads them as UTF-8. A non-ASCII
//   install folder therefore works on Windows but not under Wine (the last
//   test shows what happens).
// - schtasks: Wine's is minimal; the schedule scripts are run against a
//   recording stand-in by tests/windows, not here.

#include <winsock2.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "picker/data_parser.hpp"
#include "picker/plugin_texts.hpp"
#include "support/lines.hpp"
#include "support/temp_dir.hpp"
#include "tools/sample_maker.hpp"
#include "util/file.hpp"
#include "util/process.hpp"
#include "util/text.hpp"
#include "util/time_util.hpp"
#include "windows/support/windows_lane.hpp"

namespace {

using testing::HasSubstr;

using testing_support::lines_of;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;
using windows_lane::env_or_fail;
using windows_lane::lf;
using windows_lane::windows_path;

const std::string BOM = "\xEF\xBB\xBF";
const std::string SEP = "\a;\a";
const std::string TOPIC = "tremola/measurements";
// The suite runs with TZ=Asia/Tokyo (tests/CMakeLists.txt): nine hours east
// of UTC, without daylight saving.
const std::int64_t TOKYO_OFFSET = 9 * 3600;

const std::string CSV_HEADER =
    BOM +
    "Tag,MeasureTime,UTC_Offset,Ident,FileName,ODR,N_Samples,Act_ms,Vdd3V3,RAccAveX,RAccAveY,RAccAveZ,"
    "RAccPkXP,RAccPkXN,RAccPkYP,RAccPkYN,RAccPkZP,RAccPkZN,HAccPkX,HAccPkY,HAccPkZ,HAccPk3D,HAccRmsX,"
    "HAccRmsY,HAccRmsZ,HAccRms3D,VelPkX,VelPkY,VelPkZ,VelPk3D,VelRmsX,VelRmsY,VelRmsZ,VelRms3D,AP_RSSI,Dev_Tmp";

// The values of every measurement of the test: the sample maker's defaults,
// Act_ms 5 and Dev_Tmp 36.5, as the JSON row and the trend CSV row write
// them (whole doubles keep ".0" in JSON; the CSV has fixed decimals).
const std::string JSON_VALUES =
    "\"ODR\":1600,\"N_Samples\":16,\"Act_ms\":5,\"Vdd3V3\":3.3,\"RAccAveX\":0.012,\"RAccAveY\":-0.008,"
    "\"RAccAveZ\":0.998,\"RAccPkXP\":412,\"RAccPkXN\":-398,\"RAccPkYP\":377,\"RAccPkYN\":-365,\"RAccPkZP\":1290,"
    "\"RAccPkZN\":760,\"HAccPkX\":0.23,\"HAccPkY\":0.175,\"HAccPkZ\":0.3,\"HAccPk3D\":0.42,\"HAccRmsX\":0.061,"
    "\"HAccRmsY\":0.052,\"HAccRmsZ\":0.074,\"HAccRms3D\":0.108,\"VelPkX\":2.4,\"VelPkY\":1.8,\"VelPkZ\":3.0,"
    "\"VelPk3D\":4.2,\"VelRmsX\":0.81,\"VelRmsY\":0.66,\"VelRmsZ\":1.02,\"VelRms3D\":1.47,\"AP_RSSI\":-58,"
    "\"Dev_Tmp\":36.5}";
const std::string CSV_VALUES =
    "1600,16,5,3.300,0.012,-0.008,0.998,412,-398,377,-365,1290,760,0.230,0.175,0.300,0.420,0.061,0.052,0.074,"
    "0.108,2.400,1.800,3.000,4.200,0.810,0.660,1.020,1.470,-58,36.5";

// The items that the messages carry: a few of each kind, and one key that
// no record has.
const std::string ITEMS =
    "Ident\r\nFileName\r\nODR\r\nN_Samples  # whole number\r\nAct_ms\r\nVdd3V3\r\nHAccPk3D\r\nDev_Tmp\r\n"
    "No_Such_Key\r\n";
// What the closing script's forwarder says of that key, in the picker's error log.
const std::string ITEMS_WARNING =
    "## stderr of ttrend_pgin_close.cmd:\r\nCONFIG WARNING: \"mqtt_items.conf\": \"No_Such_Key\" is no record key; "
    "every message carries null for it (keys are spelt exactly, letter case included)\r\n";

// The seven programs of an install folder and their built files.
const std::map<std::string, const char*> PROGRAMS = {
    {"trm_trend_picker", TRM_TREND_PICKER_BIN},   {"mqtt_forwarder", MQTT_FORWARDER_BIN},
    {"trm_trend_csv_age", TRM_TREND_CSV_AGE_BIN}, {"trm_trend_setup", TRM_TREND_SETUP_BIN},
    {"mqtt_installer", MQTT_INSTALLER_BIN},       {"mqtt_conf_probe", MQTT_CONF_PROBE_BIN},
    {"json_appender", JSON_APPENDER_BIN},
};

// A tag as its folder names it, as the picker's JSON row writes it (which
// reaches the work queue as it is, through the environment) and as the
// forwarder's message writes it.
struct Text {
  std::string plain, in_row, in_message;
};

// One measurement file as the test made it.
struct Sample {
  Text tag;
  Text ident;
  util::CivilTime local;  // on the wall clock of Tokyo
  std::string ext;        // "trm" or "csv"

  std::int64_t utc() const { return util::civil_to_seconds(local) - TOKYO_OFFSET; }
  std::string file_name() const { return tools::time_stamp(local) + "." + ext; }
  std::string measure_time() const { return util::format_utc(utc(), "%Y-%m-%dT%H:%M:%SZ"); }

  // Its line in the work queue, as json_appender writes it: UTF-8 tag,
  // separator, the JSON row, LF.
  std::string queue_line() const {
    return tag.plain + SEP + "{\"Tag\":\"" + tag.in_row + "\",\"MeasureTime\":\"" + measure_time() + "\",\"Ident\":\"" +
           ident.in_row + "\",\"FileName\":\"" + file_name() + "\"," + JSON_VALUES + "\n";
  }
  // Its row in the trend CSV file: echo leaves a blank before CR LF.
  std::string csv_row() const {
    return tag.plain + "," + util::format_utc(utc() + TOKYO_OFFSET, "%Y/%m/%d %H:%M:%S") + ",9.0," + ident.plain + "," +
           file_name() + "," + CSV_VALUES + " \r\n";
  }
  // The message the broker delivers.
  std::string payload() const {
    return "{\"Tag\": \"" + tag.in_message + "\", \"MeasureTime\": \"" + measure_time() + "\", \"Ident\": \"" +
           ident.in_message + "\", \"FileName\": \"" + file_name() +
           "\", \"ODR\": 1600, \"N_Samples\": 16, \"Act_ms\": 5, \"Vdd3V3\": 3.3, \"HAccPk3D\": 0.42, "
           "\"Dev_Tmp\": 36.5, \"No_Such_Key\": null}";
  }
};

const Text RND = {"R&D", "R&D", "R&D"};
const Text PUMP = {"Pump 1", "Pump 1", "Pump 1"};
const Text SOKUTEI = {"測定", "\\u6e2c\\u5b9a", "\\u6e2c\\u5b9a"};

util::CivilTime local_days_ago(double days) {
  auto now = static_cast<std::int64_t>(util::now_seconds());
  now -= now % 60;  // whole minutes keep the stamps readable
  return util::seconds_to_civil(now + TOKYO_OFFSET - static_cast<std::int64_t>(days * 86400));
}

std::string replace_once(std::string text, const std::string& from, const std::string& to) {
  std::size_t pos = text.find(from);
  if (pos == std::string::npos) throw std::runtime_error("no \"" + from + "\" in:\n" + text);
  return text.replace(pos, from.size(), to);
}

std::string describe(const util::ProcessResult& r) {
  return "status " + std::to_string(r.status) + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

// A port on 127.0.0.1 where no broker listens: bound for the object's life
// without listening, so a connection is refused and no other program can
// take the port meanwhile.
class RefusedPort {
 public:
  RefusedPort() {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof addr;
    if (socket_ == INVALID_SOCKET || ::bind(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
      ADD_FAILURE() << "no port to bind on 127.0.0.1: " << WSAGetLastError();
    port_ = ntohs(addr.sin_port);
  }
  ~RefusedPort() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    if (started_) WSACleanup();
  }
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;
  int port() const { return port_; }

 private:
  bool started_ = false;
  SOCKET socket_ = INVALID_SOCKET;
  int port_ = 0;
};

// The entries of a ZIP archive, name to content, read by libzip from the
// archive's bytes.
std::map<std::string, std::string> zip_entries(const std::string& bytes) {
  std::map<std::string, std::string> entries;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  if (!archive) {
    ADD_FAILURE() << "not a ZIP archive: " << zip_error_strerror(&error);
    if (source) zip_source_free(source);
    zip_error_fini(&error);
    return entries;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0) {
      ADD_FAILURE() << "entry " << i << ": " << zip_strerror(archive);
      continue;
    }
    std::string content(st.size, '\0');
    zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (!f || zip_fread(f, content.data(), st.size) != static_cast<zip_int64_t>(st.size))
      ADD_FAILURE() << "entry " << st.name << ": " << zip_strerror(archive);
    if (f) zip_fclose(f);
    entries[st.name] = content;
  }
  zip_discard(archive);
  zip_error_fini(&error);
  return entries;
}

class WholeSystem : public ::testing::Test {
 protected:
  // An install folder: the seven programs copied in, both installers run
  // there as a user starts them.
  void install(const std::filesystem::path& inst) {
    std::filesystem::create_directories(inst);
    // The built programs, or those of an unpacked release package when
    // TREND_WINDOWS_PROGRAMS names its folder (a path of the Linux side).
    const char* unpacked = std::getenv("TREND_WINDOWS_PROGRAMS");
    for (const auto& [name, built] : PROGRAMS) {
      const std::string from = unpacked ? std::string(unpacked) + "/" + name + ".exe" : std::string(built);
      std::filesystem::copy_file(util::path_of(windows_path(from)), inst / util::path_of(name + ".exe"));
    }
    for (const char* installer : {"trm_trend_setup.exe", "mqtt_installer.exe"}) {
      util::RunOptions options;
      options.cwd = inst;
      util::ProcessResult r = util::run_process(util::path_text(inst / installer), {}, options);
      ASSERT_EQ(r.status, 0) << installer << ": " << describe(r);
    }
  }

  // The site configuration pointed at `root`, with an age limit of 30 days.
  void configure_site(const std::filesystem::path& inst, const std::filesystem::path& root) {
    std::string conf = read_bytes(inst / "trm_trend_win.conf");
    conf = replace_once(conf, "C:\\tremola\\Auto\\trm_base\\TREM_ROOT\t", util::path_text(root) + "\t");
    conf = replace_once(conf, "\t# csv oldest age", "30\t# csv oldest age");
    write_bytes(inst / "trm_trend_win.conf", conf);
  }

  // The installed forwarder settings, with their generated client ID,
  // pointed at a broker on 127.0.0.1 at `port`, with `cert_file` for TLS.
  void use_broker(int port, const std::string& cert_file) {
    const std::string installed = read_bytes(inst_ / "mqtt_forwarder.conf");
    const std::string key = "client_id = ";
    ASSERT_TRUE(installed.starts_with(key)) << installed;
    const std::string id = installed.substr(key.size(), installed.find("\r\n") - key.size());
    write_bytes(inst_ / "mqtt_forwarder.conf", windows_lane::settings(port, TOPIC, cert_file, id));
  }

  // Measurement files of one tag, `step` seconds apart from `days_ago`.
  void add_samples(const Text& tag, const Text& ident, tools::SampleKind kind, double days_ago, int count,
                   std::int64_t step) {
    tools::SampleShape shape;
    shape.ident = ident.plain;
    shape.n_samples = 16;
    // The binary reader scales Act_ms by 0.001, the text reader does not.
    shape.set("Act_ms", kind == tools::SampleKind::Trm ? 5000 : 5);
    shape.set("Dev_Tmp", 36.5);
    shape.bom = true;
    const util::CivilTime start = local_days_ago(days_ago);
    tools::write_series(root_ / "data" / util::path_of(tag.plain), kind, shape, start, count, step);
    for (int i = 0; i < count; ++i)
      samples_.push_back(
          {tag, ident, tools::add_seconds(start, i * step), kind == tools::SampleKind::Trm ? "trm" : "csv"});
  }

  // A script of the install folder, started by its full path from another
  // folder, as the scheduler or a double click starts it, with `args` as
  // typed after it. cmd /c drops the outer pair of quotes when the line
  // holds "&": the inner pair keeps the path whole.
  util::ProcessResult run_script(const std::filesystem::path& inst, const std::string& name,
                                 const std::string& args = "") {
    util::RunOptions options;
    options.cwd = temp_.path();
    return util::run_cmd_line("\"\"" + util::path_text(inst / name) + "\"" + (args.empty() ? "" : " " + args) + "\"",
                              options);
  }

  std::string trend_file(const Text& tag) { return read_bytes(inst_ / "trend" / util::path_of(tag.plain + ".csv")); }
  std::string mark(const Text& tag) { return read_bytes(inst_ / "control" / util::path_of(tag.plain)); }

  // The samples of `tag`, oldest first.
  std::vector<Sample> of(const Text& tag) const {
    std::vector<Sample> out;
    for (const Sample& s : samples_)
      if (s.tag.plain == tag.plain) out.push_back(s);
    std::sort(out.begin(), out.end(), [](const Sample& a, const Sample& b) { return a.utc() < b.utc(); });
    return out;
  }

  // Each tag's trend file: the byte-order mark and the header, then one row
  // per measurement, every line ending in CR LF.
  void trend_files_hold_every_row() {
    for (const Text& tag : {RND, PUMP, SOKUTEI}) {
      std::string expected = CSV_HEADER + " \r\n";
      for (const Sample& s : of(tag)) expected += s.csv_row();
      EXPECT_EQ(trend_file(tag), expected) << tag.plain;
    }
  }

  // A trend file as the ager rewrites it: its own header line (without the
  // blank that echo left), then the rows kept as they were.
  std::string aged_file(const std::vector<Sample>& rows) {
    std::string out = CSV_HEADER + "\r\n";
    for (const Sample& s : rows) out += s.csv_row();
    return out;
  }

  // Each tag's mark: its newest measurement in UTC, with CR LF.
  void marks_are_the_newest() {
    for (const Text& tag : {RND, PUMP, SOKUTEI})
      EXPECT_EQ(mark(tag), util::format_utc(of(tag).back().utc(), "%Y-%m-%dT%H:%M:%S+00:00") + "\r\n") << tag.plain;
  }

  // Gives the installed CSV header, JSON and CSV data scripts a second line
  // that writes the script's name to "calls.txt" in the folder where the
  // picker starts them (the install folder): scripts of the site's own,
  // which cmd runs.
  void change_scripts(const std::filesystem::path& inst) {
    for (const char* name : {"ttrend_pgin_csvhdr.cmd", "ttrend_pgin_json.cmd", "ttrend_pgin_csvdata.cmd"}) {
      const std::filesystem::path script = inst / name;
      write_bytes(script, replace_once(read_bytes(script), "@echo off\r\n", "@echo off\r\necho %~n0>>calls.txt\r\n"));
    }
  }

  // The run went the way the install folder's scripts say: with the
  // installed ones the picker did their appends itself and said so in its
  // note of the install folder, not in its settings report; with changed
  // ones cmd ran them, `calls` times in all.
  void ran_as_set_up(bool installed, const util::ProcessResult& r, std::size_t calls) {
    const std::filesystem::path log = inst_ / "calls.txt";
    EXPECT_THAT(lf(r.out), testing::Not(HasSubstr("plug-ins  "))) << describe(r);
    const std::string note = read_bytes(inst_ / "picker_plugins.txt");
    if (installed) {
      EXPECT_EQ(note,
                "plug-ins  done by the picker (as installed): ttrend_pgin_csvhdr.cmd ttrend_pgin_json.cmd "
                "ttrend_pgin_csvdata.cmd\n")
          << describe(r);
      EXPECT_FALSE(std::filesystem::exists(log));
      return;
    }
    EXPECT_EQ(note, "plug-ins  every script runs\n") << describe(r);
    EXPECT_EQ(std::filesystem::exists(log) ? lines_of(read_bytes(log)).size() : 0u, calls) << describe(r);
    std::filesystem::remove(log);
  }

  TempDir temp_;
  std::filesystem::path inst_ = temp_.path() / "inst R&D 100%";
  std::filesystem::path root_ = temp_.path() / "site";
  std::vector<Sample> samples_;
};

// The tests that run once with the plug-in scripts as the installers wrote
// them (true) and once with the site's own copies of them (false): the
// picker's own appends and cmd's runs of the scripts give the same bytes,
// the same waiting rows and the same messages.
class WholeSystemScripts : public WholeSystem, public ::testing::WithParamInterface<bool> {
 protected:
  bool installed() const { return GetParam(); }
  void install_as_set_up() {
    ASSERT_NO_FATAL_FAILURE(install(inst_));
    if (!installed()) change_scripts(inst_);
  }
};

INSTANTIATE_TEST_SUITE_P(Scripts, WholeSystemScripts, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Installed" : "Changed");
                         });

// Each phase builds on the one before; a fatal failure ends the test.
TEST_F(WholeSystem, InstallPickForwardAgeAndProbe) {
  windows_lane::Subscriber subscriber(std::atoi(env_or_fail("TREND_WIN_BROKER_PORT").c_str()), TOPIC);
  ASSERT_NO_FATAL_FAILURE(install(inst_));
  configure_site(inst_, root_);
  write_bytes(inst_ / "mqtt_items.conf", ITEMS);
  add_samples(RND, {"id&x", "id&x", "id&x"}, tools::SampleKind::Trm, 45, 3, 10 * 86400);
  add_samples(PUMP, {"Dev ü", "Dev \\u00fc", "Dev \\u00fc"}, tools::SampleKind::Csv, 3, 2, 3600);
  add_samples(SOKUTEI, {"TRM-0003", "TRM-0003", "TRM-0003"}, tools::SampleKind::Trm, 2, 1, 0);
  add_samples(SOKUTEI, {"TRM-0003", "TRM-0003", "TRM-0003"}, tools::SampleKind::Csv, 1, 1, 0);

  // First run while the broker is down: every file is new, and the work
  // queue keeps what json_appender wrote. The tags come in the order the
  // picker took them (the folder listing's), each tag's lines together.
  util::ProcessResult r;
  {
    RefusedPort down;
    use_broker(down.port(), "");
    r = run_script(inst_, "run_picker.cmd");
  }
  ASSERT_EQ(r.status, 0) << describe(r);
  const std::string out = lf(r.out);
  EXPECT_THAT(out, HasSubstr("Active code page: 65001\n")) << out;
  EXPECT_THAT(out, HasSubstr("data_dir  \"" + util::path_text(root_ / "data" / "*") +
                             "\" (3 found)\ncsv time  Tokyo Standard Time\n"))
      << out;
  EXPECT_THAT(out, HasSubstr("\ncommandline: ttrend_pgin_close.cmd\n")) << out;
  EXPECT_THAT(out, HasSubstr("Error in connecting mqtt\n")) << out;

  const std::string queue = read_bytes(inst_ / "mqtt_work.json");
  std::vector<Sample> queued;
  for (const std::string& line : lines_of(queue)) {
    const std::string tag = line.substr(0, line.find(SEP));
    if (!queued.empty() && queued.back().tag.plain == tag) continue;
    for (const Text& t : {RND, PUMP, SOKUTEI})
      if (t.plain == tag)
        for (const Sample& s : of(t)) queued.push_back(s);
  }
  ASSERT_EQ(queued.size(), samples_.size()) << queue;
  std::string expected_queue, expected_sent;
  for (const Sample& s : queued) {
    expected_queue += s.queue_line();
    expected_sent += s.queue_line().substr(0, s.queue_line().size() - 1) + "\r\n";
  }
  EXPECT_EQ(queue, expected_queue);
  trend_files_hold_every_row();
  marks_are_the_newest();

  // Second run, through the job script, the broker up: nothing new is
  // found and nothing written, and the queue goes out whole. The sent
  // lines become the last-sent file, with the platform's line ends.
  std::map<std::string, std::string> trend_before;
  for (const Text& tag : {RND, PUMP, SOKUTEI}) trend_before[tag.plain] = trend_file(tag);
  use_broker(std::atoi(env_or_fail("TREND_WIN_BROKER_PORT").c_str()), "");
  r = run_script(inst_, "job_picker.cmd");
  ASSERT_EQ(r.status, 0) << describe(r);
  const std::string msg = lf(read_bytes(inst_ / "picker_msg.log"));
  EXPECT_EQ(read_bytes(inst_ / "picker_err.log"), ITEMS_WARNING) << msg;
  for (const Text& tag : {RND, PUMP, SOKUTEI})
    EXPECT_THAT(msg, HasSubstr("# start processing " + util::mix_format("\"" + tag.plain + "\"", 30) + "    0 "))
        << msg;
  EXPECT_THAT(msg, HasSubstr("\n        7 rows sent in total\n")) << msg;
  EXPECT_THAT(msg, HasSubstr("Tag = " + util::mix_format("\"R&D\"", 25) + "     3 rows sent")) << msg;
  for (const Text& tag : {RND, PUMP, SOKUTEI}) EXPECT_EQ(trend_file(tag), trend_before[tag.plain]) << tag.plain;
  marks_are_the_newest();
  EXPECT_EQ(read_bytes(inst_ / "mqtt_work.json"), "");
  EXPECT_FALSE(std::filesystem::exists(inst_ / "mqtt_temp.json"));
  EXPECT_EQ(read_bytes(inst_ / "mqtt_last_sent"), expected_sent);
  std::vector<std::string> got = subscriber.wait_for(queued.size());
  ASSERT_EQ(got.size(), queued.size());
  for (std::size_t i = 0; i < queued.size(); ++i) EXPECT_EQ(got[i], queued[i].payload()) << i;

  // Third run over TLS with one new measurement: only it goes out. Had an
  // earlier run sent anything twice, it would have come before this one.
  use_broker(std::atoi(env_or_fail("TREND_WIN_TLS_PORT").c_str()), env_or_fail("TREND_WIN_CA_FILE"));
  add_samples(PUMP, {"Dev ü", "Dev \\u00fc", "Dev \\u00fc"}, tools::SampleKind::Csv, 0.5, 1, 0);
  const Sample fresh = samples_.back();
  r = run_script(inst_, "run_picker.cmd");
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_THAT(lf(r.out), HasSubstr("\n        1 rows sent in total\n")) << r.out;
  got = subscriber.wait_for(queued.size() + 1);
  ASSERT_EQ(got.size(), queued.size() + 1) << r.out;
  EXPECT_EQ(got.back(), fresh.payload());
  EXPECT_EQ(read_bytes(inst_ / "mqtt_last_sent"), fresh.queue_line().substr(0, fresh.queue_line().size() - 1) + "\r\n");
  EXPECT_EQ(read_bytes(inst_ / "mqtt_work.json"), "");
  trend_files_hold_every_row();
  marks_are_the_newest();

  // The ager's job script: a backup of each file first, then the rows older
  // than 30 days go (two of "R&D").
  for (const Text& tag : {RND, PUMP, SOKUTEI}) trend_before[tag.plain] = trend_file(tag);
  r = run_script(inst_, "job_csv_age.cmd");
  ASSERT_EQ(r.status, 0) << describe(r);
  const std::string aged = lf(read_bytes(inst_ / "csvage_msg.log"));
  EXPECT_EQ(read_bytes(inst_ / "csvage_err.log"), "") << aged;
  EXPECT_THAT(aged, HasSubstr("    max csv age      30 days\n")) << aged;
  EXPECT_THAT(aged, HasSubstr(util::mix_format("R&D.csv", 30) + "    3 ->    1\n")) << aged;
  EXPECT_THAT(aged, HasSubstr(util::mix_format("Pump 1.csv", 30) + "    3 ->    3\n")) << aged;
  EXPECT_THAT(aged, HasSubstr(util::mix_format("測定.csv", 30) + "    2 ->    2\n")) << aged;
  EXPECT_EQ(trend_file(RND), aged_file({of(RND).back()}));
  EXPECT_EQ(trend_file(PUMP), aged_file(of(PUMP)));
  EXPECT_EQ(trend_file(SOKUTEI), aged_file(of(SOKUTEI)));
  for (const Text& tag : {RND, PUMP, SOKUTEI}) {
    const std::string name = tag.plain + ".csv";
    const std::map<std::string, std::string> entries =
        zip_entries(read_bytes(inst_ / "trend" / "backup" / util::path_of(name + ".1.zip")));
    EXPECT_EQ(entries, (std::map<std::string, std::string>{{name, trend_before[tag.plain]}})) << name;
  }

  // The launch scripts by hand, with arguments that they hand on as typed:
  // the picker for one tag folder, the ager for one file with an age limit
  // and a keep count of its own (more than three arguments: a script that
  // handed on only %1 %2 %3 dropped "-n 1", and the second backup of
  // "Pump 1" moved the first up), then for every file with both options
  // (four arguments, which such a script cut to a usage error).
  const std::string rnd_folder = util::path_text(root_ / "data" / "R&D");
  r = run_script(inst_, "run_picker.cmd", "\"" + rnd_folder + "\"");
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_THAT(lf(r.out), HasSubstr("data_dir  \"" + rnd_folder + "\"\n")) << r.out;
  EXPECT_THAT(lf(r.out), HasSubstr("# start processing " + util::mix_format("\"R&D\"", 30) + "    0 ")) << r.out;
  r = run_script(inst_, "run_csv_age.cmd", "\"trend\\Pump 1.csv\" -a 1 -n 1");
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_THAT(lf(r.out), HasSubstr("    trend csv files  \"trend\\Pump 1.csv\"\n")) << r.out;
  EXPECT_THAT(lf(r.out), HasSubstr(util::mix_format("Pump 1.csv", 30) + "    3 ->    1\n")) << r.out;
  EXPECT_EQ(trend_file(PUMP), aged_file({of(PUMP).back()}));
  const std::filesystem::path backups = inst_ / "trend" / "backup";
  EXPECT_EQ(zip_entries(read_bytes(backups / "Pump 1.csv.1.zip")),
            (std::map<std::string, std::string>{{"Pump 1.csv", aged_file(of(PUMP))}}));
  EXPECT_FALSE(std::filesystem::exists(backups / "Pump 1.csv.2.zip"));
  for (const Text& tag : {RND, PUMP, SOKUTEI}) trend_before[tag.plain] = trend_file(tag);
  r = run_script(inst_, "run_csv_age.cmd", "-a 30 -n 1");
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_THAT(lf(r.out), HasSubstr("    max csv age      30 days\n")) << r.out;
  for (const Text& tag : {RND, PUMP, SOKUTEI}) {
    const std::string name = tag.plain + ".csv";
    EXPECT_EQ(zip_entries(read_bytes(backups / util::path_of(name + ".1.zip"))),
              (std::map<std::string, std::string>{{name, trend_before[tag.plain]}}))
        << name;
    EXPECT_FALSE(std::filesystem::exists(backups / util::path_of(name + ".2.zip"))) << name;
  }

  // The probe with the installed settings (now the TLS listener): both
  // connections accepted and its test message looped back.
  util::RunOptions options;
  options.cwd = inst_;
  r = util::run_process(util::path_text(inst_ / "mqtt_conf_probe.exe"), {}, options);
  EXPECT_EQ(r.status, 0) << describe(r);
  const std::string probe = lf(r.out);
  const std::string accepted = " <Connection Accepted.>\nmqtt config/connection OK\n\n";
  EXPECT_THAT(probe,
              HasSubstr("\n## Try to connect: " + accepted + "## Try to connect the 2nd for subscribe: " + accepted))
      << probe << r.err;
  EXPECT_THAT(probe,
              HasSubstr(TOPIC + " 1 {\"test_data1\": 123, \"test_data2\": \"abc\", \"test_data3\": \"loopback OK\"}"))
      << probe;
}

// A trend file open in a spreadsheet, which lets others read it but not
// write it, for several picker runs: its rows wait in order in the install
// folder, every message goes out once, the mark moves on; once the file is
// free, the next row of the tag moves the waiting ones in before itself.
TEST_P(WholeSystemScripts, ATrendFileOpenInASpreadsheetLosesNoRowAndSendsNoneTwice) {
  windows_lane::Subscriber subscriber(std::atoi(env_or_fail("TREND_WIN_BROKER_PORT").c_str()), TOPIC);
  ASSERT_NO_FATAL_FAILURE(install_as_set_up());
  configure_site(inst_, root_);
  write_bytes(inst_ / "mqtt_items.conf", ITEMS);
  use_broker(std::atoi(env_or_fail("TREND_WIN_BROKER_PORT").c_str()), "");
  const Text ident = {"TRM-0002", "TRM-0002", "TRM-0002"};
  const std::filesystem::path trend = inst_ / "trend" / "Pump 1.csv";
  const std::filesystem::path waiting = inst_ / trend::TREND_WAITING_DIR / "Pump 1.csv";
  // The line that the run shows on standard error for the row of sample
  // `i` that waits: json_appender's, after the call that made it.
  auto waits = [&](std::size_t i) {
    std::string row = samples_[i].csv_row();
    row.resize(row.size() - 3);  // echo's blank and CR LF
    return "## stderr of ttrend_pgin_csvdata.cmd \"Pump 1\" \"" + picker::windows_line_argument(row) +
           "\":\nWAIT: \"trend\\Pump 1.csv\" is held by another program; the row waits in \"trend_waiting\\Pump "
           "1.csv\"\n";
  };
  // A run that finds one new record, or `records`; `said` is what it must
  // show on standard error, if anything.
  auto run = [&](std::size_t messages, std::size_t records = 1, const std::string& said = "") {
    const util::ProcessResult r = run_script(inst_, "run_picker.cmd");
    ASSERT_EQ(r.status, 0) << describe(r);
    ran_as_set_up(installed(), r, 1 + 2 * records);
    if (said.empty())
      EXPECT_THAT(r.err, testing::Not(HasSubstr("WAIT"))) << describe(r);
    else
      EXPECT_THAT(lf(r.err), HasSubstr(said)) << describe(r);
    EXPECT_EQ(read_bytes(inst_ / "mqtt_work.json"), "") << describe(r);
    const std::vector<std::string> got = subscriber.wait_for(messages);
    ASSERT_EQ(got.size(), messages) << describe(r);
    EXPECT_EQ(got.back(), samples_.back().payload());
    EXPECT_EQ(mark(PUMP), util::format_utc(samples_.back().utc(), "%Y-%m-%dT%H:%M:%S+00:00") + "\r\n");
  };
  auto rows = [&](std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) out += samples_[i].csv_row();
    return out;
  };

  add_samples(PUMP, ident, tools::SampleKind::Csv, 3, 2, 3600);
  ASSERT_NO_FATAL_FAILURE(run(2, 2));
  const std::string header = CSV_HEADER + " \r\n";
  EXPECT_EQ(trend_file(PUMP), header + rows(0, 2));
  {
    HANDLE spreadsheet = CreateFileW(trend.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(spreadsheet, INVALID_HANDLE_VALUE);
    for (int i = 0; i < 2; ++i) {
      add_samples(PUMP, ident, tools::SampleKind::Csv, 2 - i, 1, 0);
      ASSERT_NO_FATAL_FAILURE(run(3 + i, 1, waits(2 + i)));
      EXPECT_EQ(read_bytes(waiting), rows(2, 3 + i));
    }
    EXPECT_EQ(trend_file(PUMP), header + rows(0, 2));
    CloseHandle(spreadsheet);
  }
  add_samples(PUMP, ident, tools::SampleKind::Csv, 0.5, 1, 0);
  ASSERT_NO_FATAL_FAILURE(run(5));
  EXPECT_EQ(trend_file(PUMP), header + rows(0, 5));
  EXPECT_FALSE(std::filesystem::exists(waiting));
  const std::vector<std::string> got = subscriber.wait_for(5);
  ASSERT_EQ(got.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(got[i], samples_[i].payload()) << i;
}

// Every printable ASCII letter and a Japanese name in a tag, an Ident and a
// file name, with values that once took the command line apart: cmd runs
// the plug-in calls and never takes a letter of them for syntax, and the
// trend file and the work queue get the texts byte for byte. The tag holds
// every printable letter that Windows allows in a folder name (not
// " * / : < > ? \ |), "%OS%" (which cmd would expand) and "!OS!"; the text
// file's Ident and FileName hold every printable letter but the comma,
// which ends a value there; the binary file's Ident is "&echo>z&" in
// quotes, which made cmd write a file "z", and its FileName holds ",%OS%".
// The texts are compared with what the picker's reader and row texts make
// of the same files, so the test is about their way through cmd.
TEST_P(WholeSystemScripts, EveryLetterOfATagAnIdentAndAFileNameArrivesAsItIs) {
  ASSERT_NO_FATAL_FAILURE(install_as_set_up());
  configure_site(inst_, root_);
  std::string printable, allowed;
  for (char c = ' '; c <= '~'; ++c) {
    if (c != ',') printable += c;
    if (std::string_view("\"*/:<>?\\|").find(c) == std::string_view::npos) allowed += c;
  }
  const std::string japanese = "\xE6\xB8\xAC\xE5\xAE\x9A";
  const std::string tag = "T" + allowed + " %OS% !OS! " + japanese;
  const std::filesystem::path folder = root_ / "data" / util::path_of(tag);
  std::filesystem::create_directories(folder);

  tools::SampleShape text;
  text.ident = "id" + printable + japanese;
  text.file_name = tools::time_stamp(local_days_ago(2)) + "." + printable + japanese;
  const std::filesystem::path text_file = folder / util::path_of("m" + allowed + japanese + ".csv");
  tools::write_text_csv(text_file, text);
  tools::SampleShape binary;
  binary.ident = "\"&echo>z&\"";
  binary.file_name = tools::time_stamp(local_days_ago(1)) + ".,%OS%";
  const std::filesystem::path binary_file = folder / "b.trm";
  tools::write_trm(binary_file, binary);

  util::ProcessResult r;
  {
    RefusedPort down;
    use_broker(down.port(), "");
    r = run_script(inst_, "run_picker.cmd");
  }
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_THAT(r.err, testing::Not(HasSubstr("Error"))) << describe(r);
  ran_as_set_up(installed(), r, 5);

  std::string rows = CSV_HEADER + " \r\n", queue;
  for (const std::filesystem::path& file : {text_file, binary_file}) {
    const picker::ParsedFile parsed = picker::data_parser(util::path_text(file));
    for (const auto& [key, value] : parsed.record) {
      const std::string* s = std::get_if<std::string>(&value);
      if (key == "Tag") {
        EXPECT_EQ(*s, tag);
      } else if (key == "Ident") {
        EXPECT_EQ(*s, file == text_file ? text.ident : binary.ident);
      } else if (key == "FileName") {
        EXPECT_EQ(*s, file == text_file ? text.file_name : binary.file_name);
      }
    }
    rows += picker::csv_row(parsed.record, false, TOKYO_OFFSET) + " \r\n";
    queue += tag + SEP + picker::json_row(parsed.record) + "\n";
  }
  EXPECT_EQ(read_bytes(inst_ / "trend" / util::path_of(tag + ".csv")), rows);
  EXPECT_EQ(read_bytes(inst_ / "mqtt_work.json"), queue);
  EXPECT_TRUE(std::filesystem::exists(inst_ / "control" / util::path_of(tag)));
  for (const std::filesystem::path& dir : {inst_, temp_.path()})
    for (const util::FolderEntry& e : util::list_folder(dir)) EXPECT_NE(e.name, "z") << util::path_text(dir);
  EXPECT_EQ(util::list_folder(inst_ / "trend").size(), 2u);  // the file and backup/
  EXPECT_FALSE(std::filesystem::exists(inst_ / trend::TREND_WAITING_DIR));
}

// An install folder with letters outside ASCII. The installers, which work
// in UTF-16 at the system's interface, write the scripts right: UTF-8 bytes
// after chcp 65001. On Windows cmd then reads the folder's lines as UTF-8.
// Wine's cmd reads them in the OEM code page (437): the folder "ü 測定" it
// looks for is "├╝ µ╕¼σ«Ü", the launch line names no program, and the run
// fails as cmd fails a command it cannot find (status 9009). Nothing is
// read or written, so the data stays for a run from a folder that works.
TEST_F(WholeSystem, NonAsciiInstallFolderFailsUnderWineWithoutTouchingTheData) {
  const std::filesystem::path inst = temp_.path() / util::path_of("inst ü 測定");
  ASSERT_NO_FATAL_FAILURE(install(inst));
  configure_site(inst, root_);
  add_samples(PUMP, {"TRM-0002", "TRM-0002", "TRM-0002"}, tools::SampleKind::Trm, 1, 2, 3600);
  const std::string folder = util::path_text(inst);
  const std::string run_picker = read_bytes(inst / "run_picker.cmd");
  EXPECT_THAT(run_picker, HasSubstr("\r\nchcp 65001\r\ncd /d \"" + folder + "\"\r\n")) << run_picker;

  const util::ProcessResult r = run_script(inst, "run_picker.cmd");
  EXPECT_EQ(r.status, 9009) << describe(r);
  EXPECT_THAT((r.out + r.err), HasSubstr("inst \u251c\u255d \u00b5\u2555\u00bc\u03c3\u00ab\u00dc")) << describe(r);
  EXPECT_TRUE(util::list_folder(inst / "control").empty());
  EXPECT_FALSE(std::filesystem::exists(inst / "trend" / "Pump 1.csv"));
  EXPECT_FALSE(std::filesystem::exists(inst / "mqtt_work.json"));
  EXPECT_EQ(util::list_folder(root_ / "data" / "Pump 1").size(), 2u);
}

}  // namespace
