// The add-schedule and delete-schedule scripts run by a throwaway user
// against the real crontab.

#include <gtest/gtest.h>

#include "install_folder.hpp"
#include "throwaway_user.hpp"
#include "support/broker.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"

namespace system_test {
namespace {

TEST(Schedule, AddTwiceGivesOneLinePerJobAndDeleteRemovesThem) {
  InstallFolder inst("sched it's here", {"trm_trend_setup"});
  util::ProcessResult setup = inst.run_here("trm_trend_setup");
  ASSERT_EQ(setup.status, 0) << describe(setup);
  ThrowawayUser user("trmcron");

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
