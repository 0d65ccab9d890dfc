// The MQTT installer: templates, plug-in script texts for both platforms,
// the client ID and the pass in a folder.

#include "installers/mqtt_setup.hpp"
#include "installers/trend_setup.hpp"

#include <stdlib.h>
#include <time.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>

#include "file_texts.hpp"
#include "support/file_mode.hpp"
#include "support/temp_dir.hpp"
#include "support/umask_guard.hpp"
#include "util/fs.hpp"
#include "util/process.hpp"

namespace installers {
namespace {

using testing::HasSubstr;
using testing_support::mode_of;
using testing_support::read_bytes;
using testing_support::TempDir;
using trend::LINUX_PLATFORM;
using trend::WINDOWS_PLATFORM;

// Checks the MQTT installer at two levels. The text tests take what the template and script
// builders return, turn it into bytes for one platform with file_bytes, and compare it with joined
// lines or with fragments, without touching the disk. The fixture tests send the whole pass
// through a FileWriter into a temporary folder, then look at files, modes and messages, and some
// of them start the written scripts. The client ID tests pin the time or the time zone where they
// expect an exact ID, and otherwise check its form.
TEST(MqttFiles, ItemsTemplateNamesTheKeysAfterTagAndMeasureTime) {
  InstallFile items = items_template();
  EXPECT_EQ(items.name, "mqtt_items.conf");
  EXPECT_EQ(
      file_bytes(LINUX_PLATFORM, items.content),
      joined(LINUX_PLATFORM, {"Ident",    "FileName",  "ODR",      "N_Samples", "Act_ms",   "Vdd3V3",   "RAccAveX",
                              "RAccAveY", "RAccAveZ",  "RAccPkXP", "RAccPkXN",  "RAccPkYP", "RAccPkYN", "RAccPkZP",
                              "RAccPkZN", "HAccPkX",   "HAccPkY",  "HAccPkZ",   "HAccPk3D", "HAccRmsX", "HAccRmsY",
                              "HAccRmsZ", "HAccRms3D", "VelPkX",   "VelPkY",    "VelPkZ",   "VelPk3D",  "VelRmsX",
                              "VelRmsY",  "VelRmsZ",   "VelRms3D", "AP_RSSI",   "Dev_Tmp"}));
}

TEST(MqttFiles, SettingsTemplateOnBothPlatforms) {
  InstallFile s = mqtt_settings_template("trm_240102030405678_042");
  EXPECT_EQ(s.name, "mqtt_forwarder.conf");
  const std::initializer_list<const char*> lines = {"client_id = trm_240102030405678_042",
                                                    "borker_host = localhost",
                                                    "borker_port = 1883",
                                                    "topic = tremola/measurements",
                                                    "# user and password: both, or neither; a value may hold \"=\" "
                                                    "but no \"#\", which starts a comment",
                                                    "conection_user = ",
                                                    "conection_pw = ",
                                                    "cert_file = "};
  EXPECT_EQ(file_bytes(LINUX_PLATFORM, s.content), joined(LINUX_PLATFORM, lines));
  EXPECT_EQ(file_bytes(WINDOWS_PLATFORM, s.content), joined(WINDOWS_PLATFORM, lines));
}

// Every script text is in expected_scripts_test.cpp; here the order and the
// install folder at the root of a Windows drive.
TEST(MqttFiles, PluginScriptsInOrderAndAtTheRootFolder) {
  std::vector<std::string> linux_names, windows_names;
  for (const InstallFile& f : mqtt_scripts(LINUX_PLATFORM, "/srv/trend site")) linux_names.push_back(f.name);
  for (const InstallFile& f : mqtt_scripts(WINDOWS_PLATFORM, "C:\\")) windows_names.push_back(f.name);
  EXPECT_EQ(linux_names, (std::vector<std::string>{"ttrend_pgin_json.sh", "ttrend_pgin_close.sh"}));
  EXPECT_EQ(windows_names, (std::vector<std::string>{"ttrend_pgin_json.cmd", "ttrend_pgin_close.cmd"}));
  // The checks below rely on the order compared above: index 0 is the JSON script, index 1 the
  // closing one. If the list were shorter, at() would throw instead of reading past its end.
  auto scripts = mqtt_scripts(WINDOWS_PLATFORM, "C:\\");
  const std::string json = file_bytes(WINDOWS_PLATFORM, scripts.at(0).content);
  const std::string close = file_bytes(WINDOWS_PLATFORM, scripts.at(1).content);
  // "C:\" already ends in a separator, so joining a program name must not add another: the folder
  // plus json_appender gives C:\json_appender.
  EXPECT_THAT(json, HasSubstr("\r\ncd /d \"C:\\\"\r\n"));
  EXPECT_THAT(json, HasSubstr("\r\n\"C:\\json_appender\" --queue mqtt_work.json\r\n"));
  EXPECT_THAT(close, HasSubstr("\r\ncd /d \"C:\\\"\r\n"));
  // The forwarder has to be the last command, so the end of the text is compared and not just a
  // fragment.
  EXPECT_TRUE(close.ends_with("\r\n\"C:\\mqtt_forwarder\"\r\n")) << close;
}

// The microseconds are divided by 1000 and the remainder is dropped: 7900 gives 007 and 999 gives
// 000. Rounding would turn 999999 into 1000, which no longer fits the three digits.
TEST(ClientId, MillisecondsAreCutNeverRounded) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so 124 and 0 stand for January 2024.
  t.tm_year = 2024 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 2;
  t.tm_hour = 23;
  t.tm_min = 4;
  t.tm_sec = 5;
  struct Case {
    long micros;
    int number;
    const char* expected;
  } cases[] = {
      {7900, 42, "trm_240102230405007_042"}, {999999, 99, "trm_240102230405999_099"}, {0, 0, "trm_240102230405000_000"},
      {1000, 7, "trm_240102230405001_007"},  {999, 5, "trm_240102230405000_005"},
  };
  for (const Case& c : cases) EXPECT_EQ(make_client_id(t, c.micros, c.number), c.expected) << c.micros;
  // The year gives two digits, so 2100 becomes 00 and the ID keeps its length.
  t.tm_year = 2100 - 1900;
  EXPECT_EQ(make_client_id(t, 0, 1), "trm_000102230405000_001");
}

TEST(ClientId, TakenFromTheLocalClock) {
  // The value is copied before setenv runs, because a later change of the environment may
  // invalidate the pointer from getenv. Afterwards the pointer serves just to tell an unset
  // variable from one that is set but empty.
  const char* old = getenv("TZ");
  std::string saved = old ? old : "";
  // In POSIX notation the offset is what must be added to local time to get UTC, so JST-9 lies
  // nine hours east. The rule is complete in itself and needs no time zone file.
  setenv("TZ", "JST-9", 1);
  // localtime_r need not read TZ again by itself, so tzset follows each change, here and after the
  // restore.
  tzset();
  using namespace std::chrono;
  // 2024-01-02 14:04:05.0079 UTC is 23:04:05 at +09:00.
  sys_time<microseconds> when = sys_days{year{2024} / 1 / 2} + hours{14} + minutes{4} + seconds{5} + microseconds{7900};
  EXPECT_EQ(client_id_at(when, 3), "trm_240102230405007_003");
  // The time zone belongs to the whole process, so it is put back for tests that run later. A
  // failed EXPECT_EQ does not leave the function, so the restore is still reached.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(ClientId, GeneratedIdsHaveTheirFormAndSpreadOverTheRange) {
  // Fifteen digits are six for the date, six for the time and three for the milliseconds. The last
  // group starts with 0 because the numbers run from 000 to 099.
  const std::regex form("trm_[0-9]{15}_0[0-9]{2}");
  std::set<std::string> numbers;
  for (int i = 0; i < 2000; ++i) {
    std::string id = generate_client_id();
    ASSERT_EQ(id.size(), 23u) << id;
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    // The prefix takes 4 characters, the digits 15 and the underscore 1, so the number starts at
    // index 20. The length check above keeps substr from throwing on a short ID.
    numbers.insert(id.substr(20));
  }
  // 2000 draws from 100 values miss one with a chance of about 1e-7.
  EXPECT_EQ(numbers.size(), 100u);
  // All entries have three digits, so the set's text order is also the numeric order, and its two
  // ends are the smallest and the largest number drawn.
  EXPECT_EQ(*numbers.begin(), "000");
  EXPECT_EQ(*numbers.rbegin(), "099");
}

// GoogleTest builds a new fixture object for each test, so no file carries over from one test to
// the next.
class MqttSetupPass : public ::testing::Test {
 protected:
  // Each call uses a new FileWriter and returns just its own messages. A second call on the same
  // folder therefore meets the files of the first as existing ones.
  std::string run(const std::filesystem::path& folder) {
    std::ostringstream out;
    FileWriter w(LINUX_PLATFORM, folder, out);
    mqtt_setup(w, folder.string());
    return out.str();
  }
  TempDir dir;
};

TEST_F(MqttSetupPass, FirstRunWritesFourFilesWithTheirModes) {
  std::string out;
  {
    // The umask belongs to the whole process, so the guard lives in a block that ends right after
    // the pass.
    testing_support::UmaskGuard mask(027);
    out = run(dir.path());
  }
  EXPECT_EQ(out, "");
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"mqtt_items.conf", "mqtt_forwarder.conf", "ttrend_pgin_json.sh",
                                          "ttrend_pgin_close.sh"}));
  // Under umask 027 a plain 0666 becomes 0640. The other modes do not follow from the mask: it
  // would leave 0640 instead of 0600 for the settings, and cut the scripts' 0755 to 0750.
  EXPECT_EQ(mode_of(dir / "mqtt_items.conf"), 0640u);
  EXPECT_EQ(mode_of(dir / "mqtt_forwarder.conf"), 0600u);
  EXPECT_EQ(mode_of(dir / "ttrend_pgin_json.sh"), 0755u);
  EXPECT_EQ(mode_of(dir / "ttrend_pgin_close.sh"), 0755u);
  std::string settings = read_bytes(dir / "mqtt_forwarder.conf");
  EXPECT_TRUE(std::regex_search(settings, std::regex("^client_id = trm_[0-9]{15}_0[0-9]{2}\n"))) << settings;
}

// A settings file that others may read is kept, content and mode, and said
// in one line that tells how to narrow it; a private one is not mentioned.
TEST_F(MqttSetupPass, ASettingsFileThatOthersMayReadIsKeptAndSaid) {
  const std::string secret = "conection_pw = s3cret\n";
  for (mode_t mode : {0600, 0400, 0640, 0604, 0644}) {
    char shown[8];
    std::snprintf(shown, sizeof shown, "%04o", static_cast<unsigned>(mode));
    SCOPED_TRACE(shown);
    // A folder of its own for each mode keeps the file of the previous round out of the way.
    TempDir inst;
    testing_support::write_bytes(inst / "mqtt_forwarder.conf", secret);
    ASSERT_EQ(::chmod((inst / "mqtt_forwarder.conf").c_str(), mode), 0);
    std::ostringstream out, err;
    FileWriter w(LINUX_PLATFORM, inst.path(), out, &err);
    mqtt_setup(w, inst.path().string());
    EXPECT_THAT(out.str(), HasSubstr("# Keep existing file: mqtt_forwarder.conf\n"));
    // 044 covers the read bits of group and others: 0640, 0604 and 0644 bring the warning, 0600
    // and 0400 do not.
    if (mode & 044) {
      EXPECT_EQ(err.str(), std::string("WARNING: \"mqtt_forwarder.conf\" holds the broker password and can be read by "
                                       "other users (mode ") +
                               shown + "); it is kept as it is: narrow it with chmod 600 mqtt_forwarder.conf\n");
    } else {
      EXPECT_EQ(err.str(), "");
    }
    EXPECT_EQ(read_bytes(inst / "mqtt_forwarder.conf"), secret);
    EXPECT_EQ(mode_of(inst / "mqtt_forwarder.conf"), mode);
  }
}

TEST_F(MqttSetupPass, SecondRunKeepsTheClientIdAndRewritesTheScripts) {
  run(dir.path());
  std::string settings = read_bytes(dir / "mqtt_forwarder.conf");
  std::string items = read_bytes(dir / "mqtt_items.conf");
  // The other scripts would have the same bytes whether rewritten or not; this changed one proves
  // that the overwrite really takes place.
  testing_support::write_bytes(dir / "ttrend_pgin_close.sh", "old");
  EXPECT_EQ(run(dir.path()),
            "# Keep existing file: mqtt_items.conf\n"
            "# Keep existing file: mqtt_forwarder.conf\n"
            "# Overwrite existing file: ttrend_pgin_json.sh\n"
            "# Overwrite existing file: ttrend_pgin_close.sh\n");
  EXPECT_EQ(read_bytes(dir / "mqtt_forwarder.conf"), settings);
  EXPECT_EQ(read_bytes(dir / "mqtt_items.conf"), items);
  EXPECT_EQ(read_bytes(dir / "ttrend_pgin_close.sh"),
            file_bytes(LINUX_PLATFORM, mqtt_scripts(LINUX_PLATFORM, dir.path().string())[1].content));
}

TEST_F(MqttSetupPass, JsonPluginAppendsOneQueueLinePerCall) {
  std::filesystem::path inst = dir / "q 'ü'";
  std::filesystem::create_directory(inst);
  run(inst);
  const std::string row = R"({"Tag":"t \u6e2c","Ident":"a b","V":-0.0})";
  for (int i = 0; i < 2; ++i) {
    util::ProcessResult r = util::run_process((inst / "ttrend_pgin_json.sh").string(), {"t 測", row});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Tag and row are separated by BEL, semicolon, BEL. Two equal lines show that the second call
  // appends and does not replace the file.
  const std::string line = "t 測\a;\a" + row + "\n";
  EXPECT_EQ(read_bytes(inst / "mqtt_work.json"), line + line);
  // Backslashes and a percent sign in a tag reach the queue line unchanged.
  std::filesystem::remove(inst / "mqtt_work.json");
  // The tag "-n" must arrive as text too, although echo would take it as an option.
  for (const std::string tag : {"a\\cb", "x\\ay%sz", "-n"}) {
    util::ProcessResult r = util::run_process((inst / "ttrend_pgin_json.sh").string(), {tag, row});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  EXPECT_EQ(read_bytes(inst / "mqtt_work.json"),
            "a\\cb\a;\a" + row + "\nx\\ay%sz\a;\a" + row + "\n-n\a;\a" + row + "\n");
}

// The plug-in scripts that append (the JSON row to the queue, the CSV row and
// the header to the trend file) write nothing through a link planted under
// the file's name, and wait on no FIFO: each call ends at once, with a
// failure, and what the link points to stays as it was. A regular file gets
// its line as before.
TEST_F(MqttSetupPass, TheAppendingScriptsNeverWriteThroughALinkNorWaitOnAFifo) {
  const std::filesystem::path inst = dir / "inst";
  std::filesystem::create_directories(inst / "trend");
  run(inst);
  {
    // The two CSV scripts come from the trend installer, so its pass runs on the same folder.
    std::ostringstream out;
    FileWriter w(LINUX_PLATFORM, inst, out);
    trend_setup(w, inst.string());
  }
  testing_support::write_bytes(dir / "elsewhere", "KEEP");
  struct Script {
    const char* name;
    std::vector<std::string> args;
    std::filesystem::path target;
    std::string line;
  };
  const std::vector<Script> scripts = {
      {"ttrend_pgin_json.sh", {"P", "{}"}, inst / "mqtt_work.json", "P\a;\a{}\n"},
      {"ttrend_pgin_csvdata.sh", {"P", "P,row"}, inst / "trend" / "P.csv", "P,row\n"},
      {"ttrend_pgin_csvhdr.sh", {"P", "head"}, inst / "trend" / "P.csv", "head\n"},
  };
  for (const Script& script : scripts) {
    for (const char* planted : {"link", "dangling link", "fifo", "none"}) {
      SCOPED_TRACE(std::string(script.name) + ", " + planted);
      // remove deletes a link itself and not the file it points to, and it does not fail when
      // nothing is there, as in the first round.
      std::filesystem::remove(script.target);
      if (std::string(planted) == "link") std::filesystem::create_symlink(dir / "elsewhere", script.target);
      if (std::string(planted) == "dangling link") std::filesystem::create_symlink(dir / "new", script.target);
      // Opening a FIFO for writing normally blocks until a reader comes, and there is none here,
      // so a script that waited would hang the test.
      if (std::string(planted) == "fifo") {
        ASSERT_EQ(::mkfifo(script.target.c_str(), 0666), 0);
      }
      util::ProcessResult r = util::run_process((inst / script.name).string(), script.args);
      if (std::string(planted) == "none") {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_bytes(script.target), script.line);
      } else if (std::string(script.name) == "ttrend_pgin_csvhdr.sh" && std::string(planted) == "link") {
        EXPECT_EQ(r.status, 0) << r.err;  // the file is there: no header to write
      } else {
        EXPECT_NE(r.status, 0) << r.out;
        EXPECT_THAT(r.err, HasSubstr("dd: failed to open"));
      }
      EXPECT_EQ(read_bytes(dir / "elsewhere"), "KEEP");
      EXPECT_FALSE(std::filesystem::exists(dir / "new"));
    }
  }
}

TEST_F(MqttSetupPass, ClosingPluginStartsTheForwarderInTheInstallFolder) {
  std::filesystem::path inst = dir / "a b";
  std::filesystem::create_directory(inst);
  run(inst);
  // A small script takes the forwarder's place and prints its working directory, which shows both
  // that it was started and where.
  testing_support::write_script(inst / "mqtt_forwarder", "#!/bin/bash\necho \"forwarder in $PWD\"\n");
  util::ProcessResult r = util::run_process((inst / "ttrend_pgin_close.sh").string(), {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("forwarder in " + inst.string() + "\n")) << r.out;
}

}  // namespace
}  // namespace installers
