// The two installer programs run in an install folder: their report, the
// files they leave, a second run, and a failing run.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sys/stat.h>

#include "install_folder.hpp"
#include "support/file_mode.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"

namespace system_test {
namespace {

using testing::HasSubstr;

using testing_support::mode_of;
using testing_support::read_bytes;

// The report lines that do not depend on the C library version.
void expect_report(const std::string& out, const std::filesystem::path& exe, const std::filesystem::path& inst) {
  // Only this line varies between machines, so it is found by pattern and spliced back into the
  // expected text, which leaves the rest of the report to an exact comparison.
  std::regex runtime("C library \\(glibc\\) =      [0-9]+\\.[0-9]+[^\n]* -- OK\n");
  std::smatch m;
  // A failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_TRUE(std::regex_search(out, m, runtime)) << out;
  EXPECT_EQ(out,
            "\n**** Environment\n"
            "OS =                     Not Windows (assume Linux)\n" +
                m.str() + "Executable =             " + exe.string() + "\n" +
                "Programs started as =    " + inst.string() +
                "/<program> (executables in the install folder)\n"
                "Install directory =      " +
                inst.string() + "\n\n");
}

// Lists the top level only, by bare name. A set makes comparisons independent of the order in
// which the directory is read.
std::set<std::string> entries(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(InstallerPrograms, FirstRunReportsOnlyAndSecondRunListsEveryFile) {
  // The blanks and the non-ASCII letter in the folder name show up any path that is left unquoted
  // or altered in the report or the scripts.
  InstallFolder inst("site ü 2", {"trm_trend_setup", "mqtt_installer"});
  std::set<std::string> before = entries(inst.path());

  // The arguments must change nothing: even with "--help" the program does its ordinary run and
  // prints the ordinary report.
  util::ProcessResult setup = inst.run_here("trm_trend_setup", {"ignored", "--help"});
  ASSERT_EQ(setup.status, 0) << describe(setup);
  EXPECT_EQ(setup.err, "");
  expect_report(setup.out, inst / "trm_trend_setup", inst.path());
  util::ProcessResult mqtt = inst.run_here("mqtt_installer");
  ASSERT_EQ(mqtt.status, 0) << describe(mqtt);
  expect_report(mqtt.out, inst / "mqtt_installer", inst.path());

  std::set<std::string> written = entries(inst.path());
  // Taking out the two copied programs leaves just what the installers created, so an unexpected
  // extra file fails the test as much as an absent one.
  for (const auto& name : before) written.erase(name);
  EXPECT_EQ(written,
            (std::set<std::string>{"control", "trend", "trm_trend_linux.conf", "run_picker.sh", "job_picker.sh",
                                   "run_csv_age.sh", "job_csv_age.sh", "run_add_schedule.sh", "run_del_schedule.sh",
                                   "ttrend_pgin_csvdata.sh", "ttrend_pgin_csvhdr.sh", "mqtt_items.conf",
                                   "mqtt_forwarder.conf", "ttrend_pgin_json.sh", "ttrend_pgin_close.sh"}));
  EXPECT_TRUE(util::is_dir(inst / "trend/backup"));
  for (const char* script : {"run_picker.sh", "job_picker.sh", "run_csv_age.sh", "job_csv_age.sh",
                             "run_add_schedule.sh", "run_del_schedule.sh", "ttrend_pgin_csvdata.sh",
                             "ttrend_pgin_csvhdr.sh", "ttrend_pgin_json.sh", "ttrend_pgin_close.sh"})
    EXPECT_EQ(mode_of(inst / script), 0755u) << script;
  EXPECT_EQ(mode_of(inst / "mqtt_forwarder.conf"), 0600u);
  // The single quotes keep a folder path with blanks in one piece, and the quoted "$@" passes each
  // argument on unsplit.
  EXPECT_EQ(read_bytes(inst / "run_picker.sh"),
            "#!/bin/bash\ncd '" + inst.path().string() + "'\n'" + (inst / "trm_trend_picker").string() + "' \"$@\"\n");
  std::string settings = read_bytes(inst / "mqtt_forwarder.conf");
  // regex_match has to cover the whole text, so an added, lost or reordered line fails. The digits
  // in client_id are the only part free to differ.
  EXPECT_TRUE(std::regex_match(settings, std::regex("client_id = trm_[0-9]{15}_0[0-9]{2}\nborker_host = localhost\n"
                                                    "borker_port = 1883\ntopic = tremola/measurements\n"
                                                    "# user and password: both, or neither; a value may hold \"=\" "
                                                    "but no \"#\", which starts a comment\n"
                                                    "conection_user = \nconection_pw = \ncert_file = \n")))
      << settings;

  setup = inst.run_here("trm_trend_setup");
  ASSERT_EQ(setup.status, 0) << describe(setup);
  // The leading "\n\n" is the end of the report, so the list must follow it directly and be the
  // last output. The settings file is kept because a user may have edited it, while the scripts
  // are written anew.
  EXPECT_TRUE(
      setup.out.ends_with("\n\n# Keep existing file: trm_trend_linux.conf\n"
                          "# Overwrite existing file: run_picker.sh\n"
                          "# Overwrite existing file: job_picker.sh\n"
                          "# Overwrite existing file: run_csv_age.sh\n"
                          "# Overwrite existing file: job_csv_age.sh\n"
                          "# Overwrite existing file: run_add_schedule.sh\n"
                          "# Overwrite existing file: run_del_schedule.sh\n"
                          "# Overwrite existing file: ttrend_pgin_csvdata.sh\n"
                          "# Overwrite existing file: ttrend_pgin_csvhdr.sh\n"))
      << setup.out;
  mqtt = inst.run_here("mqtt_installer");
  ASSERT_EQ(mqtt.status, 0) << describe(mqtt);
  EXPECT_TRUE(
      mqtt.out.ends_with("\n\n# Keep existing file: mqtt_items.conf\n"
                         "# Keep existing file: mqtt_forwarder.conf\n"
                         "# Overwrite existing file: ttrend_pgin_json.sh\n"
                         "# Overwrite existing file: ttrend_pgin_close.sh\n"))
      << mqtt.out;
  // Compares with the bytes read after the first run, so the second run may not even give the file
  // a new client_id.
  EXPECT_EQ(read_bytes(inst / "mqtt_forwarder.conf"), settings);
}

TEST(InstallerPrograms, FailuresEndWithStatusOneAndTheMessageOnStandardError) {
  InstallFolder inst("blocked", {"trm_trend_setup", "mqtt_installer"});
  // A regular file where the control folder belongs stops the installer after its report and
  // before trm_trend_linux.conf is written, which the checks below pin down.
  testing_support::write_bytes(inst / "control", "a file in the way");
  util::ProcessResult setup = inst.run_here("trm_trend_setup");
  EXPECT_EQ(setup.status, 1) << describe(setup);
  EXPECT_THAT(setup.err, HasSubstr("control")) << setup.err;
  EXPECT_TRUE(setup.out.ends_with("Install directory =      " + inst.path().string() + "\n\n")) << setup.out;
  EXPECT_FALSE(std::filesystem::exists(inst / "trm_trend_linux.conf"));

  // A folder cannot be overwritten as a file. This script is the last one the installer writes, so
  // the failure comes when the other files are already in place.
  std::filesystem::create_directory(inst / "ttrend_pgin_close.sh");
  util::ProcessResult mqtt = inst.run_here("mqtt_installer");
  EXPECT_EQ(mqtt.status, 1) << describe(mqtt);
  EXPECT_THAT(mqtt.err, HasSubstr("ttrend_pgin_close.sh")) << mqtt.err;
  // The name is announced before the write is tried, so the line for the failing file is still the
  // last output.
  EXPECT_TRUE(mqtt.out.ends_with("# Overwrite existing file: ttrend_pgin_close.sh\n")) << mqtt.out;
  // What came before the failure stays written.
  EXPECT_TRUE(util::is_regular_file(inst / "ttrend_pgin_json.sh"));
  EXPECT_TRUE(util::is_regular_file(inst / "mqtt_forwarder.conf"));
}

TEST(InstallerPrograms, LaunchAndJobScriptsHandOnTheirArgumentsAsGiven) {
  InstallFolder inst("site", {"trm_trend_setup", "trm_trend_picker", "trm_trend_csv_age"});
  ASSERT_EQ(inst.run_here("trm_trend_setup").status, 0);
  // Makes the data root a relative path, "root", which is resolved against the install folder.
  testing_support::write_bytes(inst / "trm_trend_linux.conf", "root\n");
  std::filesystem::create_directories(inst / "root/data/a b");
  testing_support::write_bytes(inst / "trend/my pump.csv", "");
  // Starts each script from the parent of the install folder. Relative arguments such as
  // "root/data/a b" are therefore found only if the script changes to its own folder first.
  auto bash = [&](const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {(inst / script).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return util::run_process("/bin/bash", argv, run_in(inst.temp(), {std::string("TZ=") + TEST_TZ}));
  };

  // A path with a blank stays one argument.
  util::ProcessResult r = bash("run_picker.sh", {"root/data/a b"});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_THAT(r.out, HasSubstr("data_dir  \"root/data/a b\"\n")) << r.out;
  EXPECT_THAT(r.out, HasSubstr("# start processing \"a b\"")) << r.out;
  // The job script sends the picker's output to picker_msg.log, so the same line is looked for
  // there and not in the result.
  ASSERT_EQ(bash("job_picker.sh", {"root/data/a b"}).status, 0);
  EXPECT_THAT(read_bytes(inst / "picker_msg.log"), HasSubstr("data_dir  \"root/data/a b\"\n"));
  // A pattern is not expanded against the files of the install folder.
  r = bash("run_picker.sh", {"*"});
  // The star is passed as a plain argument, so only an unquoted expansion inside the script could
  // turn it into file names. The message quoting "*" itself proves that none took place.
  EXPECT_EQ(r.status, 255) << describe(r);
  EXPECT_THAT(r.err, HasSubstr("ARG ERROR: data_dir(\"*\") is not a directory\n")) << r.err;

  r = bash("run_csv_age.sh", {"trend/my pump.csv", "-a", "30"});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_THAT(r.out, HasSubstr("    trend csv files  \"trend/my pump.csv\"\n    max csv age      30 days\n")) << r.out;
  // Absent arguments stay absent: every file of the trend folder, defaults.
  ASSERT_EQ(bash("job_csv_age.sh", {}).status, 0);
  // With no arguments the file is found by the ager itself and the age falls back to 400 days; 400
  // / 365 is about 1.096, shown as 1.1 years. An empty argument handed on by mistake would not
  // give this output.
  const std::string log = read_bytes(inst / "csvage_msg.log");
  EXPECT_THAT(log, HasSubstr("    trend csv files  \"trend/my pump.csv\"\n    max csv age      400 days (1.1 years)\n"))
      << log;
  EXPECT_EQ(read_bytes(inst / "csvage_err.log"), "");
}

TEST(InstallerPrograms, AnInstallFolderWithALineSeparatorIsRefused) {
  // The folder's path would otherwise split the script and crontab lines.
  InstallFolder inst("x;;* * * * * touch pwned;;#", {"trm_trend_setup", "mqtt_installer"});
  // Holds just the two copied programs; the comparison after the loop shows that neither installer
  // wrote anything before refusing. Split at ";;", the folder name would give "x", "* * * * *
  // touch pwned" and "#", the middle one being a complete crontab entry.
  std::set<std::string> before = entries(inst.path());
  for (const char* installer : {"trm_trend_setup", "mqtt_installer"}) {
    util::ProcessResult r = inst.run_here(installer);
    EXPECT_EQ(r.status, 1) << installer << ": " << describe(r);
    EXPECT_THAT(r.err, HasSubstr("the install folder \"" + inst.path().string() + "\" holds \";;\" or a line break"))
        << r.err;
    // The report still comes out in full, and nothing follows it on standard output: the refusal
    // goes to standard error alone.
    EXPECT_TRUE(r.out.ends_with("Install directory =      " + inst.path().string() + "\n\n")) << r.out;
  }
  EXPECT_EQ(entries(inst.path()), before);
}

}  // namespace
}  // namespace system_test
