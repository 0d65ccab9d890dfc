// The add-schedule and delete-schedule scripts run by a throwaway user
// against the real crontab.

#include <unistd.h>

#include <gtest/gtest.h>
#include <random>

#include "install_folder.hpp"
#include "support/broker.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"

namespace system_test {
namespace {

using testing_support::require_tool;

// A user made for one test with useradd and removed with userdel -r.
class ThrowawayUser {
 public:
  ThrowawayUser() {
    if (::geteuid() != 0)
      throw std::runtime_error("the schedule test creates a user and must run as root (as scripts/test does in CI)");
    std::random_device rd;
    name_ = "trmcron" + std::to_string(::getpid() % 100000) + "x" + std::to_string(rd() % 1000);
    // Another test may hold the lock on the user database for a moment.
    util::ProcessResult r;
    for (int attempt = 0; attempt < 20; ++attempt) {
      r = util::run_process(require_tool("useradd"), {"-m", "-s", "/bin/bash", name_});
      if (r.status == 0) return;
      ::usleep(250000);
    }
    throw std::runtime_error("useradd " + name_ + " failed: " + r.err);
  }
  ~ThrowawayUser() {
    util::run_process(require_tool("crontab"), {"-r", "-u", name_});
    util::run_process(require_tool("userdel"), {"-r", name_});
  }
  ThrowawayUser(const ThrowawayUser&) = delete;
  ThrowawayUser& operator=(const ThrowawayUser&) = delete;

  const std::string& name() const { return name_; }

  // Runs `script` with bash as this user, from the root folder.
  util::ProcessResult bash(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"-u", name_, "--", "/bin/bash"};
    argv.insert(argv.end(), args.begin(), args.end());
    return util::run_process(require_tool("runuser"), argv, run_in("/"));
  }

  // The user's crontab as root reads it.
  std::string crontab() const {
    util::ProcessResult r = util::run_process(require_tool("crontab"), {"-l", "-u", name_});
    return r.status == 0 ? r.out : "";
  }

 private:
  std::string name_;
};

TEST(Schedule, AddTwiceGivesOneLinePerJobAndDeleteRemovesThem) {
  InstallFolder inst("sched it's here", {"trm_trend_setup"});
  util::ProcessResult setup = inst.run_here("trm_trend_setup");
  ASSERT_EQ(setup.status, 0) << describe(setup);
  ThrowawayUser user;

  const std::string own = "5 4 * * * /bin/true # an entry of its own";
  util::ProcessResult r = user.bash({"-c", "echo '" + own + "' | crontab -"});
  ASSERT_EQ(r.status, 0) << describe(r);

  auto quoted = [](const std::string& path) {
    std::string out = "'";
    for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  };
  const std::string picker_entry = "17-59/30 * * * * " + quoted((inst / "job_picker.sh").string());
  const std::string ager_entry = "16 0 * * * " + quoted((inst / "job_csv_age.sh").string());

  for (int run = 0; run < 2; ++run) {
    r = user.bash({(inst / "run_add_schedule.sh").string()});
    ASSERT_EQ(r.status, 0) << describe(r);
    const std::string expected = own + "\n" + picker_entry + "\n" + ager_entry + "\n";
    EXPECT_EQ(user.crontab(), expected) << "after run " << run + 1;
    EXPECT_EQ(r.out, expected);  // the script lists the crontab at its end
  }

  // The entry's command, as cron hands it to /bin/sh, reaches the job
  // script in the folder with a blank and a quote: its logs appear there.
  util::ProcessResult job =
      util::run_process("/bin/sh", {"-c", picker_entry.substr(std::string("17-59/30 * * * * ").size())}, run_in("/"));
  EXPECT_TRUE(util::is_regular_file(inst / "picker_msg.log")) << describe(job);
  EXPECT_TRUE(util::is_regular_file(inst / "picker_err.log")) << describe(job);

  r = user.bash({(inst / "run_del_schedule.sh").string()});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(user.crontab(), own + "\n");
  EXPECT_EQ(r.out, own + "\n");
}

}  // namespace
}  // namespace system_test
