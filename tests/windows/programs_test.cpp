// The Windows programs at work under Wine: the appender, both installers,
// the probe and the forwarder, run as the Windows programs they are. A
// broker on 127.0.0.1 (plain and TLS listeners) is started for the run by
// scripts/test-windows, which passes its ports and CA file in TREND_WIN_*.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "installers/installer_frame.hpp"
#include "installers/mqtt_setup.hpp"
#include "installers/trend_setup.hpp"
#include "support/temp_dir.hpp"
#include "trend_common/platform.hpp"
#include "util/file.hpp"
#include "util/process.hpp"
#include "util/system.hpp"
#include "windows/support/windows_lane.hpp"

namespace {

using testing::HasSubstr;
using testing::Not;

using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;
using windows_lane::env_or_fail;
using windows_lane::lf;
using windows_lane::run;
using windows_lane::settings;
using windows_lane::windows_path;

TEST(WindowsAppender, AppendsOneQueueLineInBinaryMode) {
  TempDir dir;
  write_bytes(dir / "mqtt_work.json", "first\a;\a{}\n");
  auto r = run(JSON_APPENDER_BIN, {"pump 1", "{\"a\": 1, \"t\": \"x\x11y\"}", "mqtt_work.json"}, dir);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(read_bytes(dir / "mqtt_work.json"), "first\a;\a{}\npump 1\a;\a{\"a\": 1, \"t\": \"x y\"}\n");

  r = run(JSON_APPENDER_BIN, {"only two", "args"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("usage: json_appender")) << r.err;
}

// What the installers write on Windows, file by file: the texts of the
// functions that the installer tests pin line by line.
std::map<std::string, std::string> expected_windows_files(const std::string& inst_dir, const std::string& client_id) {
  const trend::Platform& p = trend::WINDOWS_PLATFORM;
  std::map<std::string, std::string> files;
  auto put = [&](const installers::InstallFile& f) { files[f.name] = installers::file_bytes(p, f.content); };
  put(installers::site_conf_template(p));
  for (const auto& f : installers::trend_scripts(p, inst_dir)) put(f);
  put(installers::items_template());
  put(installers::mqtt_settings_template(client_id));
  for (const auto& f : installers::mqtt_scripts(p, inst_dir)) put(f);
  for (const auto& f : installers::schedule_task_files(inst_dir))
    files[f.name] = installers::utf16le_file(installers::file_bytes(p, f.content));
  return files;
}

std::string client_id_in(const std::string& settings) {
  const std::string key = "client_id = ";
  std::size_t at = settings.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return settings.substr(at, settings.find_first_of("\r\n", at) - at);
}

TEST(WindowsInstallers, WriteTheirFifteenWindowsFilesByteForByte) {
  TempDir dir;
  auto r = run(TRM_TREND_SETUP_BIN, {}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = run(MQTT_INSTALLER_BIN, {}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  const std::string inst_dir = util::path_text(dir.path());
  std::map<std::string, std::string> written;
  for (const util::FolderEntry& e : util::list_folder(dir.path()))
    if (util::is_regular_file(dir.path() / util::path_of(e.name)))
      written[e.name] = read_bytes(dir.path() / util::path_of(e.name));
  ASSERT_TRUE(written.count("mqtt_forwarder.conf"));
  const auto expected = expected_windows_files(inst_dir, client_id_in(written.at("mqtt_forwarder.conf")));
  ASSERT_EQ(expected.size(), 15u);
  for (const auto& [name, bytes] : expected) {
    ASSERT_TRUE(written.count(name)) << name << " was not written";
    EXPECT_EQ(written.at(name), bytes) << name;
    // Text mode would have doubled the CR of every line end.
    EXPECT_THAT(written.at(name), Not(HasSubstr("\r\r"))) << name;
  }
  EXPECT_EQ(written.size(), expected.size());
}

class WindowsBroker : public ::testing::TestWithParam<bool> {
 protected:
  int port() const {
    return std::atoi(env_or_fail(GetParam() ? "TREND_WIN_TLS_PORT" : "TREND_WIN_BROKER_PORT").c_str());
  }
  int plain_port() const { return std::atoi(env_or_fail("TREND_WIN_BROKER_PORT").c_str()); }
  std::string cert_file() const { return GetParam() ? env_or_fail("TREND_WIN_CA_FILE") : ""; }
  std::string topic(const char* what) const { return std::string("win/") + what + (GetParam() ? "/tls" : "/plain"); }
};

TEST_P(WindowsBroker, ProbeConnectsAndLoopsBack) {
  TempDir dir;
  // Generated-looking IDs of their own per listener: the two cases run at
  // the same time against one broker, which would drop a second client of
  // the same ID (the second ID is made from the first 20 characters).
  const std::string id = GetParam() ? "trm_240102030405679_042" : "trm_240102030405678_042";
  write_bytes(dir / "mqtt_forwarder.conf", settings(port(), topic("probe"), cert_file(), id));
  const std::string message =
      topic("probe") + " 1 {\"test_data1\": 123, \"test_data2\": \"abc\", \"test_data3\": \"loopback OK\"}";
  const auto r = run(MQTT_CONF_PROBE_BIN, {}, dir);
  const std::string out = lf(r.out);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string accepted = " <Connection Accepted.>\nmqtt config/connection OK\n\n";
  EXPECT_THAT(out,
              HasSubstr("\n## Try to connect: " + accepted + "## Try to connect the 2nd for subscribe: " + accepted))
      << out << r.err;
  EXPECT_THAT(out, HasSubstr(message)) << out;
}

// A CA file in a folder with Japanese letters: the programs' ANSI code
// page is UTF-8 (their manifest), so libmosquitto's narrow fopen of the
// path opens it. Before, the probe said "bad cert file".
TEST(WindowsTls, ACaFileInAFolderOfJapaneseLettersIsUsed) {
  TempDir dir;
  const std::filesystem::path folder = dir.path() / util::path_of("\xE8\xA8\xBC\xE6\x98\x8E\xE6\x9B\xB8");  // 証明書
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(util::path_of(env_or_fail("TREND_WIN_CA_FILE")), folder / "ca.pem");
  const std::string ca = util::path_text(folder / "ca.pem");
  write_bytes(dir / "mqtt_forwarder.conf",
              settings(std::atoi(env_or_fail("TREND_WIN_TLS_PORT").c_str()), "win/probe/ca", ca, "trm_240102030405680_042"));
  const auto r = run(MQTT_CONF_PROBE_BIN, {}, dir);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("bad cert file"))) << r.err;
  EXPECT_THAT(lf(r.out), HasSubstr("## Try to connect:  <Connection Accepted.>\nmqtt config/connection OK")) << r.out << r.err;
}

// Every program carries the manifest: long paths, and UTF-8 as its ANSI
// code page.
TEST(WindowsPrograms, CarryTheirManifest) {
  for (const char* program : {TRM_TREND_PICKER_BIN, MQTT_FORWARDER_BIN, TRM_TREND_CSV_AGE_BIN, TRM_TREND_SETUP_BIN,
                              MQTT_INSTALLER_BIN, MQTT_CONF_PROBE_BIN, JSON_APPENDER_BIN, TRM_TREND_REPORT_BIN}) {
    const std::string bytes = read_bytes(util::path_of(windows_path(program)));
    EXPECT_THAT(bytes, HasSubstr(">true</longPathAware>")) << program;
    EXPECT_THAT(bytes, HasSubstr(">UTF-8</activeCodePage>")) << program;
  }
}

TEST_P(WindowsBroker, ForwarderPublishesTheQueueAndRotatesIt) {
  TempDir dir;
  windows_lane::Subscriber listener(plain_port(), topic("fwd"));
  write_bytes(dir / "mqtt_forwarder.conf",
              settings(port(), topic("fwd"), cert_file(), GetParam() ? "win_forwarder_tls" : "win_forwarder_plain"));
  const std::string row1 = "{\"Tag\": \"pump1\", \"Dev_Tmp\": 36.5}", row2 = "{\"Tag\": \"pump2\", \"Dev_Tmp\": -1}";
  write_bytes(dir / "mqtt_work.json", "pump1\a;\a" + row1 + "\r\npump2\a;\a" + row2 + "\r\n");
  auto r = run(MQTT_FORWARDER_BIN, {}, dir);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> got = listener.wait_for(2);
  ASSERT_EQ(got.size(), 2u) << r.out << r.err;
  EXPECT_THAT(got[0], HasSubstr("\"pump1\"")) << got[0];
  EXPECT_THAT(got[1], HasSubstr("\"pump2\"")) << got[1];
  EXPECT_EQ(read_bytes(dir / "mqtt_work.json"), "");
  EXPECT_EQ(read_bytes(dir / "mqtt_last_sent"), "pump1\a;\a" + row1 + "\r\npump2\a;\a" + row2 + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, WindowsBroker, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "tls" : "plain"; });

}  // namespace

namespace {

// The tasks are registered from the task files that the installer wrote
// (their content: tests/installers/schedule_task_test.cpp), as the user who
// runs the script, with a password prompt (/rp *): Wine's schtasks cannot
// create tasks, so the stand-in records the calls.
TEST(WindowsSchedule, ScriptsHandTheirTasksToTheScheduler) {
  TempDir dir;
  auto r = run(TRM_TREND_SETUP_BIN, {}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The interpreter looks for a command in the current folder first: the
  // stand-in there takes the calls in place of the system's tool.
  std::filesystem::copy_file(util::path_of(windows_path(SCHTASKS_STANDIN_BIN)), dir / "schtasks.exe");
  const std::string log = util::path_text(dir / "schtasks.log");
  util::RunOptions options;
  options.cwd = dir.path();
  options.env = {"TREND_SCHTASKS_LOG=" + log, "USERDOMAIN=PLANT-PC", "USERNAME=site engineer"};
  r = util::run_process("cmd", {"/c", "run_add_schedule.cmd"}, options);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string inst = util::path_text(dir.path());
  EXPECT_EQ(read_bytes(dir / "schtasks.log"),
            "/create /tn \"tremola trend picker\" /xml \"" + inst +
                "\\task_picker.xml\" /ru \"PLANT-PC\\site engineer\" /rp *\n"
                "/create /tn \"tremola csv age\" /xml \"" +
                inst +
                "\\task_csv_age.xml\" /ru \"PLANT-PC\\site engineer\" /rp *\n"
                "/query /fo list /tn \"tremola trend picker\" /v\n"
                "/query /fo list /tn \"tremola csv age\" /v\n");
  // The files that the calls name, as the scheduler reads them.
  for (const auto& task : installers::schedule_task_files(inst)) {
    const std::string bytes = read_bytes(dir.path() / task.name);
    EXPECT_TRUE(bytes.starts_with(std::string_view("\xFF\xFE<\0?\0x\0m\0l\0", 12))) << task.name;
    EXPECT_EQ(bytes, installers::utf16le_file(installers::file_bytes(trend::WINDOWS_PLATFORM, task.content)))
        << task.name;
  }

  util::remove_file(dir / "schtasks.log");
  r = util::run_process("cmd", {"/c", "run_del_schedule.cmd"}, options);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(read_bytes(dir / "schtasks.log"),
            "/delete /tn \"tremola trend picker\"\n/delete /tn \"tremola csv age\"\n");
}

}  // namespace
