// The trend installer: script order, templates and folder forms for both
// platforms (every script text is in expected_scripts_test.cpp), the pass in
// a folder, and the scripts run by bash.

#include "installers/trend_setup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>

#include "file_texts.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"
#include "util/process.hpp"

namespace installers {
namespace {

using testing::HasSubstr;

using testing_support::read_bytes;
using testing_support::TempDir;
using trend::LINUX_PLATFORM;
using trend::WINDOWS_PLATFORM;

// Checks the trend installer for both platforms. This helper turns the script list into a map from
// file name to final bytes, in which the text tests look up single scripts; the map sorts by name,
// so the order test reads the list itself. The crontab tests look at how a job path is quoted, and
// one sends the line through bash and then sh. The fixture tests run the whole pass into a
// temporary folder and check files, messages and what the CSV scripts write when they are run.
std::map<std::string, std::string> bytes_by_name(const trend::Platform& p, std::string_view inst_dir) {
  std::map<std::string, std::string> out;
  for (const InstallFile& f : trend_scripts(p, inst_dir)) out[f.name] = file_bytes(p, f.content);
  return out;
}

TEST(TrendFiles, ScriptOrderOnBothPlatforms) {
  std::vector<std::string> linux_names, windows_names;
  for (const InstallFile& f : trend_scripts(LINUX_PLATFORM, "/x")) linux_names.push_back(f.name);
  for (const InstallFile& f : trend_scripts(WINDOWS_PLATFORM, "C:\\x")) windows_names.push_back(f.name);
  EXPECT_EQ(linux_names, (std::vector<std::string>{"run_picker.sh", "job_picker.sh", "run_csv_age.sh", "job_csv_age.sh",
                                                   "run_add_schedule.sh", "run_del_schedule.sh",
                                                   "ttrend_pgin_csvdata.sh", "ttrend_pgin_csvhdr.sh"}));
  EXPECT_EQ(windows_names, (std::vector<std::string>{"run_picker.cmd", "job_picker.cmd", "run_csv_age.cmd",
                                                     "job_csv_age.cmd", "run_add_schedule.cmd", "run_del_schedule.cmd",
                                                     "ttrend_pgin_csvdata.cmd", "ttrend_pgin_csvhdr.cmd"}));
}

TEST(TrendFiles, SiteConfigurationTemplates) {
  InstallFile lin = site_conf_template(LINUX_PLATFORM);
  InstallFile win = site_conf_template(WINDOWS_PLATFORM);
  EXPECT_EQ(lin.name, "trm_trend_linux.conf");
  EXPECT_EQ(win.name, "trm_trend_win.conf");
  // These three lines are the same on both platforms; just the root path in the first line
  // differs. Each starts with a tab, so the value before the comment is empty.
  const char* tail[] = {"\t# csv time utc -- put UTC here to use UTC time for trend CSV",
                        "\t# csv oldest age in days (default=400)",
                        "\t# number of trend_csv backups to keep (default=3)"};
  EXPECT_EQ(file_bytes(LINUX_PLATFORM, lin.content),
            joined(LINUX_PLATFORM, {"/home/user/trm_base/TREM_ROOT\t# data root path", tail[0], tail[1], tail[2]}));
  EXPECT_EQ(file_bytes(WINDOWS_PLATFORM, win.content),
            joined(WINDOWS_PLATFORM,
                   {"C:\\tremola\\Auto\\trm_base\\TREM_ROOT\t# data root path", tail[0], tail[1], tail[2]}));
}

// Folders that cmd would split, redirect or expand reach schtasks as one
// /xml value: the path of the task file stands inside cmd's quotes, where
// only % counts (doubled).
TEST(TrendFiles, WindowsScheduleEscapesTheFolderForCmd) {
  const auto files = bytes_by_name(WINDOWS_PLATFORM, "C:\\R&D ^1 (x) 100%");
  // Just the folder's own percent sign is doubled. %USERDOMAIN% and %USERNAME% keep single ones,
  // because cmd has to expand them when the script runs; "/rp *" makes schtasks ask for the
  // password.
  EXPECT_THAT(files.at("run_add_schedule.cmd"),
              HasSubstr("/tn \"tremola trend picker\" /xml \"C:\\R&D ^1 (x) 100%%\\task_picker.xml\" "
                        "/ru \"%USERDOMAIN%\\%USERNAME%\" /rp *\r\n"))
      << files.at("run_add_schedule.cmd");
  EXPECT_THAT(files.at("run_add_schedule.cmd"),
              HasSubstr("/tn \"tremola csv age\" /xml \"C:\\R&D ^1 (x) 100%%\\task_csv_age.xml\" "
                        "/ru \"%USERDOMAIN%\\%USERNAME%\" /rp *\r\n"));
  // The other scripts name the folder inside cmd's quotes, where only % counts.
  EXPECT_EQ(files.at("run_picker.cmd"),
            "@echo off\r\nchcp 65001\r\ncd /d \"C:\\R&D ^1 (x) 100%%\"\r\n"
            "\"C:\\R&D ^1 (x) 100%%\\trm_trend_picker\" %1\r\n");
}

// A root folder already ends in its separator, so "/" plus trm_trend_picker must give
// /trm_trend_picker and not a path with two slashes.
TEST(TrendFiles, RootFolderGivesOneSeparator) {
  const auto lin = bytes_by_name(LINUX_PLATFORM, "/");
  EXPECT_EQ(lin.at("run_picker.sh"), "#!/bin/bash\ncd '/'\n'/trm_trend_picker' \"$@\"\n");
  EXPECT_THAT(lin.at("run_add_schedule.sh"), HasSubstr("* * * * '/job_picker.sh'\")"));
  const auto win = bytes_by_name(WINDOWS_PLATFORM, "C:\\");
  EXPECT_EQ(win.at("run_csv_age.cmd"),
            "@echo off\r\nchcp 65001\r\ncd /d \"C:\\\"\r\n\"C:\\trm_trend_csv_age\" %*\r\n");
  EXPECT_THAT(win.at("run_add_schedule.cmd"), HasSubstr("/xml \"C:\\task_csv_age.xml\" "));
}

TEST(TrendFiles, WindowsFilesHoldOnlyCrLfAndLinuxOnlyLf) {
  for (const trend::Platform* p : {&LINUX_PLATFORM, &WINDOWS_PLATFORM}) {
    std::vector<InstallFile> all = trend_scripts(*p, p->windows ? "C:\\t" : "/t");
    // The configuration template is not part of the script list, so it is added by hand to be
    // checked by the same rules.
    all.push_back(site_conf_template(*p));
    for (const InstallFile& f : all) {
      std::string bytes = file_bytes(*p, f.content);
      std::string rest = bytes;
      std::size_t ends = 0;
      // Each line end found is cut out and counted, so a stray CR or LF remains in the rest. For
      // Windows "a\r\nb\n" leaves "ab\n", and for Linux "a\r\n" leaves "a\r"; both would fail the
      // check below.
      for (std::size_t pos; (pos = rest.find(p->line_end)) != std::string::npos; ++ends)
        rest.erase(pos, p->line_end.size());
      EXPECT_EQ(rest.find_first_of("\r\n"), std::string::npos) << f.name;
      EXPECT_GT(ends, 0u) << f.name;
      EXPECT_TRUE(bytes.ends_with(p->line_end)) << f.name;
      // Exactly one line end closes the file: a second one would be an empty last line.
      EXPECT_FALSE(bytes.ends_with(std::string(p->line_end) + std::string(p->line_end))) << f.name;
      // A byte order mark would stand before "#!", and the system would no longer recognise the
      // interpreter line of a Linux script.
      EXPECT_FALSE(bytes.starts_with("\xEF\xBB\xBF")) << f.name;
    }
  }
}

// The crontab line that the add-schedule script's echo produces, for folders
// with characters that the shell, the double quotes or cron would change.
TEST(CrontabLine, EchoGivesACommandThatRunsTheJobScript) {
  const char* names[] = {"plain",       "with space",  "it's",           "dollar $HOME", "back`tick`",
                         "quote \"x\"", "back\\slash", "semi;colon&amp", "ü 測定"};
  for (const char* name : names) {
    TempDir dir;
    std::filesystem::path folder = dir / name;
    std::filesystem::create_directory(folder);
    std::string job = (folder / "job_picker.sh").string();
    // The job writes ran.txt next to itself, so the file turns up in the folder only if the path
    // came through both shells unchanged.
    testing_support::write_script(job, "#!/bin/bash\necho ran > \"$(dirname \"$0\")/ran.txt\"\n");
    // The path is read twice: bash takes it inside the double quotes of echo, then sh parses the
    // resulting line. A name with $HOME must therefore survive the first as text and still be
    // quoted for the second.
    std::string echo_line = "echo \"17 * * * * " + crontab_job_in_echo(job) + "\"";
    util::ProcessResult echoed = util::run_process("/bin/bash", {"-c", echo_line});
    ASSERT_EQ(echoed.status, 0) << echoed.err;
    // echo ends its output with a newline, which is not part of the command and is cut off here.
    std::string line = echoed.out.substr(0, echoed.out.size() - 1);
    // The schedule "17 * * * * " is 11 characters long, which is where substr(11) below starts.
    // Stopping on a mismatch keeps a wrong piece of text from being run.
    ASSERT_TRUE(line.starts_with("17 * * * * ")) << line;
    // cron hands the rest of the line to /bin/sh -c.
    util::ProcessResult ran = util::run_process("/bin/sh", {"-c", line.substr(11)});
    EXPECT_EQ(ran.status, 0) << name << ": " << line << "\n" << ran.err;
    EXPECT_TRUE(util::is_regular_file(folder / "ran.txt")) << name << ": " << line;
  }
}

// cron ends a command at a bare percent sign, so the crontab needs \%. The literal here stands for
// two backslashes, and bash makes one of them inside the double quotes, which leaves
// '/t/100\%/job_picker.sh'. The test above hands its line straight to sh, without cron's own step,
// so this case is compared as text.
TEST(CrontabLine, PercentIsEscapedForCron) {
  EXPECT_EQ(crontab_job_in_echo("/t/100%/job_picker.sh"), "'/t/100\\\\%/job_picker.sh'");
}

class TrendSetupPass : public ::testing::Test {
 protected:
  // The folder goes in twice: to the writer as the place for the files, and to trend_setup as the
  // text that the scripts will name.
  std::string run(const std::filesystem::path& folder) {
    std::ostringstream out;
    FileWriter w(LINUX_PLATFORM, folder, out);
    trend_setup(w, folder.string());
    return out.str();
  }
  TempDir dir;
};

TEST_F(TrendSetupPass, FirstRunWritesFoldersTemplateAndEightScripts) {
  EXPECT_EQ(run(dir.path()), "");
  for (const char* f : {"control", "trend", "trend/backup"}) EXPECT_TRUE(util::is_dir(dir / f)) << f;
  std::set<std::string> names;
  // The iterator does not descend, so trend/backup is missing from the expected names and is
  // checked in the loop above.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"control", "trend", "trm_trend_linux.conf", "run_picker.sh", "job_picker.sh",
                                          "run_csv_age.sh", "job_csv_age.sh", "run_add_schedule.sh",
                                          "run_del_schedule.sh", "ttrend_pgin_csvdata.sh", "ttrend_pgin_csvhdr.sh"}));
  // The scripts contain the install folder, so the expected bytes are built with the same path as
  // the pass used.
  for (const InstallFile& f : trend_scripts(LINUX_PLATFORM, dir.path().string()))
    EXPECT_EQ(read_bytes(dir / f.name), file_bytes(LINUX_PLATFORM, f.content)) << f.name;
}

TEST_F(TrendSetupPass, SecondRunKeepsTheTemplateAndRewritesScriptsInOrder) {
  run(dir.path());
  // An edited template shows that the user's settings survive, which an untouched one could not
  // tell from a rewrite.
  testing_support::write_bytes(dir / "trm_trend_linux.conf", "/data\t# mine\n");
  testing_support::write_bytes(dir / "run_picker.sh", "old");
  EXPECT_EQ(run(dir.path()),
            "# Keep existing file: trm_trend_linux.conf\n"
            "# Overwrite existing file: run_picker.sh\n"
            "# Overwrite existing file: job_picker.sh\n"
            "# Overwrite existing file: run_csv_age.sh\n"
            "# Overwrite existing file: job_csv_age.sh\n"
            "# Overwrite existing file: run_add_schedule.sh\n"
            "# Overwrite existing file: run_del_schedule.sh\n"
            "# Overwrite existing file: ttrend_pgin_csvdata.sh\n"
            "# Overwrite existing file: ttrend_pgin_csvhdr.sh\n");
  EXPECT_EQ(read_bytes(dir / "trm_trend_linux.conf"), "/data\t# mine\n");
  EXPECT_NE(read_bytes(dir / "run_picker.sh"), "old");
}

TEST_F(TrendSetupPass, AFileNamedTrendStopsBeforeAnyFileIsWritten) {
  testing_support::write_bytes(dir / "trend", "not a folder");
  EXPECT_THROW(run(dir.path()), util::IoError);
  // The folders are made before any file, and control comes before trend. The failure therefore
  // leaves control behind but neither template nor script.
  EXPECT_TRUE(util::is_dir(dir / "control"));
  EXPECT_FALSE(std::filesystem::exists(dir / "trm_trend_linux.conf"));
  EXPECT_FALSE(std::filesystem::exists(dir / "run_picker.sh"));
}

// The CSV plug-in scripts as the picker runs them, in a folder whose path
// holds a blank, a quote and non-ASCII letters.
TEST_F(TrendSetupPass, CsvPluginScriptsBuildTheTrendFile) {
  std::filesystem::path inst = dir / "site it's ü";
  std::filesystem::create_directory(inst);
  run(inst);
  // The header starts with a UTF-8 byte order mark, which has to pass through the script's
  // argument to the start of the file. The hex escape ends at "T", since that is no hex digit.
  const std::string header = "\xEF\xBB\xBFTag,MeasureTime,UTC_Offset";
  const std::string row = "測定 1,2024/01/02 03:04:05,9.0";
  // Both scripts take the tag first and the text to write second; the tag, blank included, also
  // names the CSV file.
  auto call = [&](const char* script, const std::string& arg) {
    util::RunOptions opt;
    opt.cwd = dir.path();  // the scripts change to the install folder themselves
    return util::run_process((inst / script).string(), {"測定 1", arg}, opt);
  };
  util::ProcessResult h = call("ttrend_pgin_csvhdr.sh", header);
  ASSERT_EQ(h.status, 0) << h.err;
  EXPECT_THAT(h.out, HasSubstr("$1 ===測定 1===")) << h.out;
  ASSERT_EQ(call("ttrend_pgin_csvdata.sh", row).status, 0);
  ASSERT_EQ(call("ttrend_pgin_csvhdr.sh", header).status, 0);
  ASSERT_EQ(call("ttrend_pgin_csvdata.sh", row).status, 0);
  // The second header call succeeded without writing, because the file was already there, while
  // both data calls appended: one header, then two rows.
  EXPECT_EQ(read_bytes(inst / "trend/測定 1.csv"), header + "\n" + row + "\n" + row + "\n");
}

}  // namespace
}  // namespace installers
