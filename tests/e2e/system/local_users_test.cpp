// Another local user, and a careless uploader, against an install folder
// that root runs: the run lock, links and special files in the watched
// folders, the settings file with the broker password, and the logs of a
// run that is still going.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

#include "install_folder.hpp"
#include "support/file_mode.hpp"
#include "support/lines.hpp"
#include "support/started.hpp"
#include "support/temp_dir.hpp"
#include "throwaway_user.hpp"
#include "tools/sample_maker.hpp"
#include "util/fs.hpp"

namespace system_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
using testing::UnorderedElementsAre;
using testing_support::read_bytes;
using testing_support::Started;
using testing_support::write_bytes;

std::string replace_once(std::string text, const std::string& from, const std::string& to) {
  std::size_t pos = text.find(from);
  if (pos == std::string::npos) throw std::runtime_error("no \"" + from + "\" in:\n" + text);
  return text.replace(pos, from.size(), to);
}

// Waits until `done` holds, at most a minute; false when it never did.
template <typename F>
bool wait_for(F done) {
  for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// An install folder that root runs (the trend installer's scripts, no MQTT
// side), its data root beside it with the tag folder "Pump1", readable by
// everyone, as a gateway's share would be.
class Site {
 public:
  Site() : inst_("site") {
    util::ProcessResult r = inst_.run_here("trm_trend_setup");
    if (r.status != 0) throw std::runtime_error("trm_trend_setup: " + describe(r));
    root_ = inst_.temp() / "data root";
    fs::create_directories(tag_folder());
    ::chmod(root_.c_str(), 0755);
    ::chmod((root_ / "data").c_str(), 0755);
    ::chmod(tag_folder().c_str(), 0777);
    std::string conf = read_bytes(inst_ / "trm_trend_linux.conf");
    conf = replace_once(conf, "/home/user/trm_base/TREM_ROOT\t", root_.string() + "\t");
    write_bytes(inst_ / "trm_trend_linux.conf", conf);
  }

  const InstallFolder& inst() const { return inst_; }
  fs::path tag_folder() const { return root_ / "data" / "Pump1"; }

  /// One measurement file in the tag folder, `minutes` after a fixed start.
  fs::path arrive(int minutes) const {
    tools::SampleShape shape;
    const util::CivilTime at = tools::add_seconds(tools::parse_time_stamp("20240101000000"), 60LL * minutes);
    return tools::write_series(tag_folder(), tools::SampleKind::Trm, shape, at, 1, 0).at(0);
  }

 private:
  InstallFolder inst_;
  fs::path root_;
};

// As found: user nobody held a shared flock on a lock file of mode 0644, and
// every picker run ended BUSY. The picker now puts a private lock file in
// its place, runs, and the other user can open the new one no more.
TEST(LocalUsers, AnotherUsersHoldOnTheRunLockStopsNoRun) {
  Site site;
  ThrowawayUser user("trmlocal");
  const fs::path lock = site.inst() / "trm_run.lock";
  write_bytes(lock, "");
  ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);  // as an older version left it

  Started holder(user.bash_argv({"-c", "exec flock -s \"$1\" -c 'echo held; exec sleep 1000'", "x", lock.string()}),
                 site.inst().temp() / "holder");
  ASSERT_TRUE(wait_for([&] { return holder.out() == "held\n"; })) << holder.err();

  site.arrive(0);
  util::ProcessResult job = site.inst().run_as_cron("job_picker.sh");
  EXPECT_EQ(job.status, 0) << describe(job);
  const std::string err = read_bytes(site.inst() / "picker_err.log");
  EXPECT_EQ(err, "WARNING: the lock file \"" + lock.string() +
                     "\" was open to other users (mode 0644); it was replaced by a new one that only this user may "
                     "open (mode 0600)\n");
  EXPECT_THAT(read_bytes(site.inst() / "trend" / "Pump1.csv"), HasSubstr("Pump1,2024/01/01 00:00:00"));
  EXPECT_EQ(testing_support::mode_of(lock), 0600u);

  // The other user can open the new lock file no more; the next run says
  // nothing about it.
  util::ProcessResult again = user.bash({"-c", "flock -n -s \"$1\" true", "x", lock.string()});
  EXPECT_NE(again.status, 0);
  EXPECT_THAT(again.err, HasSubstr("Permission denied"));
  site.arrive(1);
  job = site.inst().run_as_cron("job_picker.sh");
  EXPECT_EQ(job.status, 0) << describe(job);
  EXPECT_EQ(read_bytes(site.inst() / "picker_err.log"), "");
  EXPECT_THAT(holder.out(), "held\n");  // it held the old file all along
}

// As found: links in a tag folder to root-only files showed their content in
// the picker's error log and trend rows, a FIFO in place of a measurement
// file hung the picker in open, and links in trend/ and picker_index/ made
// root's runs write where they pointed. Now each link and special file is
// skipped and named once on standard error, and nothing is read or written
// through a link.
TEST(LocalUsers, LinksAndAFifoPlantedInTheFoldersLeakNothingAndStallNothing) {
  Site site;
  ThrowawayUser user("trmlocal");
  const fs::path secrets = site.inst().temp() / "root only";
  fs::create_directories(secrets);
  write_bytes(secrets / "secret.csv", "ODR,notanumber-SECRET2\r\nEND_Summary\r\n");
  write_bytes(secrets / "secret.trm", std::string(600, 'S'));
  write_bytes(secrets / "keep", "KEEP");
  for (const char* name : {"secret.csv", "secret.trm", "keep"}) ASSERT_EQ(::chmod((secrets / name).c_str(), 0600), 0);
  ASSERT_EQ(::chmod(secrets.c_str(), 0711), 0);  // the names are known, the content is root's

  site.arrive(0);
  const std::string tag = site.tag_folder().string();
  // The gateway's share lets others make tag folders too: one of them is a
  // link to the root-only folder, which holds a file with a measurement name.
  const fs::path data = site.tag_folder().parent_path();
  ASSERT_EQ(::chmod(data.c_str(), 0777), 0);
  util::ProcessResult planted = user.bash(
      {"-c",
       "cd \"$1\" && ln -s \"$2/secret.csv\" 20240101000100.csv && ln -s \"$2/secret.trm\" 20240101000200.trm && "
       "mkfifo 20240101000300.trm && ln -s \"$2\" \"$3/Pump9\"",
       "x", tag, secrets.string(), data.string()});
  ASSERT_EQ(planted.status, 0) << describe(planted);
  const struct passwd* planter = ::getpwnam(user.name().c_str());
  ASSERT_NE(planter, nullptr);
  // Where the user could not write, a careless hand left links as well.
  fs::create_directories(site.inst() / "picker_index");
  fs::create_symlink(secrets / "keep", site.inst() / "picker_index" / "Pump1.idx.tmp");
  fs::create_symlink(secrets / "keep", site.inst() / "trend" / "Pump2.csv");

  util::ProcessResult job = site.inst().run_as_cron("job_picker.sh");
  EXPECT_EQ(job.status, 0) << describe(job);
  // Each once, in listing order.
  const std::string shown = "SKIPPED: \"" + tag + "/";
  const std::string err = read_bytes(site.inst() / "picker_err.log");
  EXPECT_THAT(testing_support::lines_of(err),
              UnorderedElementsAre(shown + "20240101000100.csv\" is a symbolic link; only regular files are read",
                                   shown + "20240101000200.trm\" is a symbolic link; only regular files are read",
                                   shown +
                                       "20240101000300.trm\" is a special file (a FIFO, socket or device); only "
                                       "regular files are read",
                                   "SKIPPED: \"" + (data / "Pump9").string() +
                                       "\" is a symbolic link that another user made (uid " +
                                       std::to_string(planter->pw_uid) + "); it is not followed"));
  const std::string rows = read_bytes(site.inst() / "trend" / "Pump1.csv");
  EXPECT_THAT(rows, HasSubstr("Pump1,2024/01/01 00:00:00"));
  for (const std::string& text : {err, rows, read_bytes(site.inst() / "picker_msg.log")}) {
    EXPECT_THAT(text, Not(HasSubstr("SECRET"))) << text;
    EXPECT_THAT(text, Not(HasSubstr("SSSS"))) << text;
  }
  EXPECT_EQ(read_bytes(secrets / "keep"), "KEEP");
  EXPECT_FALSE(fs::exists(site.inst() / "control" / "Pump9")) << "the linked folder was taken for a tag";
  EXPECT_FALSE(fs::is_symlink(site.inst() / "picker_index" / "Pump1.idx")) << "the index was written";
  EXPECT_TRUE(fs::is_regular_file(site.inst() / "picker_index" / "Pump1.idx"));

  // The ager leaves the link in trend/ and what it points to alone, says so,
  // and backs up the real trend file no wider than the file itself.
  ASSERT_EQ(::chmod((site.inst() / "trend" / "Pump1.csv").c_str(), 0640), 0);
  job = site.inst().run_as_cron("job_csv_age.sh");
  EXPECT_EQ(job.status, 0) << describe(job);
  EXPECT_EQ(read_bytes(site.inst() / "csvage_err.log"),
            "SKIPPED: \"trend/Pump2.csv\" is a symbolic link; the ager rewrites only regular files\n");
  EXPECT_EQ(read_bytes(secrets / "keep"), "KEEP");
  EXPECT_TRUE(fs::is_symlink(site.inst() / "trend" / "Pump2.csv"));
  EXPECT_FALSE(fs::exists(site.inst() / "trend" / "backup" / "Pump2.csv.1.zip"));
  EXPECT_EQ(testing_support::mode_of(site.inst() / "trend" / "backup" / "Pump1.csv.1.zip") & ~0640u, 0u);
}

// As found: a settings file made 0644 by another tool let any local user read
// the broker password, and neither the installer nor the forwarder said a
// word. Both now warn in one line; the installer keeps the file as it is.
TEST(LocalUsers, ASettingsFileThatOthersCanReadIsSaidByTheInstallerAndTheForwarder) {
  Site site;
  ThrowawayUser user("trmlocal");
  util::ProcessResult r = site.inst().run_here("mqtt_installer");
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.err, "");
  const fs::path conf = site.inst() / "mqtt_forwarder.conf";
  std::string settings = read_bytes(conf);
  settings = replace_once(settings, "borker_host = localhost\n", "borker_host = 127.0.0.1\n");
  settings = replace_once(settings, "borker_port = 1883\n", "borker_port = 1\n");  // nobody listens
  settings = replace_once(settings, "conection_user = \n", "conection_user = site\n");
  settings = replace_once(settings, "conection_pw = \n", "conection_pw = pw-SECRET3\n");
  write_bytes(conf, settings);
  ASSERT_EQ(::chmod(conf.c_str(), 0644), 0);  // as another tool left it
  EXPECT_THAT(user.bash({"-c", "cat \"$1\"", "x", conf.string()}).out, HasSubstr("pw-SECRET3"));

  r = site.inst().run_here("mqtt_installer");
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.err,
            "WARNING: \"mqtt_forwarder.conf\" holds the broker password and can be read by other users (mode 0644); "
            "it is kept as it is: narrow it with chmod 600 mqtt_forwarder.conf\n");
  EXPECT_EQ(read_bytes(conf), settings);
  EXPECT_EQ(testing_support::mode_of(conf), 0644u);
  r = site.inst().run_here("mqtt_forwarder");
  EXPECT_THAT(r.err, HasSubstr("WARNING: \"mqtt_forwarder.conf\" holds the broker password and can be read by "
                               "other users (mode 0644); narrow it with chmod 600 mqtt_forwarder.conf\n"));

  // Narrowed as the line says: the other user reads nothing, and neither
  // program says a word about the file.
  ASSERT_EQ(::chmod(conf.c_str(), 0600), 0);
  EXPECT_NE(user.bash({"-c", "cat \"$1\"", "x", conf.string()}).status, 0);
  r = site.inst().run_here("mqtt_installer");
  EXPECT_EQ(r.err, "");
  r = site.inst().run_here("mqtt_forwarder");
  EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Error in connecting mqtt"));  // it ran as far as the broker
}

// As found: a picker run still going (a hung plug-in script) had its logs
// cut by the next scheduled job, whose redirections came before its busy
// answer. Now the busy job only adds its line to them, and a run that
// finishes leaves its own output alone in them, as before.
TEST(LocalUsers, TheNextJobKeepsTheLogsOfARunStillGoing) {
  Site site;
  site.arrive(0);
  // The opening script says a line on standard error and hangs until the
  // test lets it go.
  const fs::path started = site.inst().temp() / "started", release = site.inst().temp() / "release";
  testing_support::write_script(site.inst() / "ttrend_pgin_open.sh",
                                "#!/bin/bash\necho 'long run diagnostics' >&2\n"
                                "touch '" + started.string() + "'\nwhile [ ! -e '" + release.string() +
                                    "' ]; do sleep 0.02; done\n");
  std::vector<std::string> cron = {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "HOME=/root", "LOGNAME=root",
                                   std::string("TZ=") + TEST_TZ};
  for (const std::string& entry : settle_setting()) cron.push_back(entry);
  cron.push_back("/bin/bash");
  cron.push_back((site.inst() / "job_picker.sh").string());
  Started running(cron, site.inst().temp() / "running");
  ASSERT_TRUE(wait_for([&] { return fs::exists(started); })) << running.err();

  util::ProcessResult busy = site.inst().run_as_cron("job_picker.sh");
  EXPECT_EQ(busy.status, 75) << describe(busy);
  testing_support::write_bytes(release, "");
  EXPECT_EQ(running.wait(), 0) << running.err();

  // The long run's output and diagnostics are all there, whole (no NUL
  // bytes where a cut log was written on), and the busy job's line with them.
  const fs::path msg = site.inst() / "picker_msg.log", err = site.inst() / "picker_err.log";
  const std::string msg_text = read_bytes(msg), err_text = read_bytes(err);
  EXPECT_EQ(msg_text.find('\0'), std::string::npos);
  EXPECT_EQ(err_text.find('\0'), std::string::npos);
  // The long run's report, from its settings to its end: a tag that had no
  // mark yet.
  EXPECT_THAT(msg_text, testing::StartsWith("# trm_trend_picker setting:\n"));
  EXPECT_THAT(msg_text, testing::ContainsRegex("start processing \"Pump1\" +1 [0-9:]+ 1970/01/01 00:00:00\n#       ended"));
  EXPECT_THAT(err_text, HasSubstr("long run diagnostics"));
  EXPECT_THAT(err_text, HasSubstr("BUSY: the install folder \"" + site.inst().path().string() +
                                  "\" is in use by another run; this run does nothing and leaves the work to the next "
                                  "one\n"));
  EXPECT_THAT(read_bytes(site.inst() / "trend" / "Pump1.csv"), HasSubstr("Pump1,2024/01/01 00:00:00"));

  // A run that finishes leaves only its own output in the logs.
  fs::remove(site.inst() / "ttrend_pgin_open.sh");
  site.arrive(1);
  util::ProcessResult next = site.inst().run_as_cron("job_picker.sh");
  EXPECT_EQ(next.status, 0) << describe(next);
  // Its tag's mark is the long run's last file.
  EXPECT_THAT(read_bytes(msg), testing::ContainsRegex("start processing \"Pump1\" +1 [0-9:]+ 2023/12/31 15:00:00\n"));
  EXPECT_THAT(read_bytes(msg), Not(HasSubstr("1970/01/01")));
  EXPECT_EQ(read_bytes(err), "");
}

// The files that the runs create (trend rows, marks, the file index,
// backups) give group and others no more than the install folder gives them.
TEST(LocalUsers, NewFilesGetNoMoreAccessThanTheInstallFolderGives) {
  for (mode_t folder_mode : {0700, 0750, 0755}) {
    char shown[8];
    std::snprintf(shown, sizeof shown, "%04o", static_cast<unsigned>(folder_mode));
    SCOPED_TRACE(shown);
    Site site;
    ASSERT_EQ(::chmod(site.inst().path().c_str(), folder_mode), 0);
    site.arrive(0);
    util::ProcessResult job = site.inst().run_as_cron("job_picker.sh");
    ASSERT_EQ(job.status, 0) << describe(job);
    job = site.inst().run_as_cron("job_csv_age.sh");
    ASSERT_EQ(job.status, 0) << describe(job);
    const mode_t allowed = 0600 | (folder_mode & 0066);
    for (const fs::path& file : {site.inst() / "trend" / "Pump1.csv", site.inst() / "control" / "Pump1",
                                 site.inst() / "picker_index" / "Pump1.idx",
                                 site.inst() / "trend" / "backup" / "Pump1.csv.1.zip"}) {
      ASSERT_TRUE(fs::exists(file)) << file;
      EXPECT_EQ(testing_support::mode_of(file) & ~allowed, 0u) << file;
    }
  }
}

}  // namespace
}  // namespace system_test
