// The task files of the Windows schedule: what they ask of the scheduler
// (a start without a logon, missed starts caught up, no battery rule, a
// time limit beyond the run lock's wait), the install folder as XML text,
// and the UTF-16 form in which the installer writes them.

#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

#include "installers/installer_frame.hpp"
#include "installers/trend_setup.hpp"
#include "trend_common/run_lock.hpp"

namespace installers {
namespace {

using testing::HasSubstr;
using testing::Not;

TEST(ScheduleTasks, RunUnattendedCatchUpAndOutlastTheRunLock) {
  const std::string inst = "D:\\trend R&D <1> 100%";
  const auto tasks = schedule_task_files(inst);
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].name, "task_picker.xml");
  EXPECT_EQ(tasks[1].name, "task_csv_age.xml");
  for (const InstallFile& task : tasks) {
    const std::string xml = file_bytes(trend::WINDOWS_PLATFORM, task.content);
    SCOPED_TRACE(task.name);
    EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n")) << xml;
    // Whether the user is logged on or not, with the password given at
    // registration: no window, and no logon needed after a reboot.
    EXPECT_THAT(xml, HasSubstr("<LogonType>Password</LogonType>"));
    EXPECT_THAT(xml, Not(HasSubstr("InteractiveToken")));
    EXPECT_THAT(xml, HasSubstr("<StartWhenAvailable>true</StartWhenAvailable>"));
    EXPECT_THAT(xml, HasSubstr("<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>"));
    EXPECT_THAT(xml, HasSubstr("<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>"));
    EXPECT_THAT(xml, HasSubstr("<StopOnIdleEnd>false</StopOnIdleEnd>"));
    EXPECT_THAT(xml, HasSubstr("<ExecutionTimeLimit>PT" + std::to_string(TASK_TIME_LIMIT_HOURS) + "H</ExecutionTimeLimit>"));
    EXPECT_GT(std::chrono::hours(TASK_TIME_LIMIT_HOURS), trend::RUN_LOCK_WAIT + std::chrono::hours(1));
    // The install folder as XML text, the job script in it.
    EXPECT_THAT(xml, HasSubstr("<WorkingDirectory>D:\\trend R&amp;D &lt;1&gt; 100%</WorkingDirectory>"));
    EXPECT_EQ(xml.find("R&D"), std::string::npos);
  }
  const std::string picker = file_bytes(trend::WINDOWS_PLATFORM, tasks[0].content);
  EXPECT_THAT(picker, HasSubstr("<Command>D:\\trend R&amp;D &lt;1&gt; 100%\\job_picker.cmd</Command>"));
  EXPECT_THAT(picker, HasSubstr("<Interval>PT30M</Interval>"));
  EXPECT_THAT(picker, HasSubstr("<StartBoundary>2000-01-01T00:17:00</StartBoundary>"));
  EXPECT_THAT(picker, Not(HasSubstr("<Duration>")));  // repeated without end
  const std::string ager = file_bytes(trend::WINDOWS_PLATFORM, tasks[1].content);
  EXPECT_THAT(ager, HasSubstr("<Command>D:\\trend R&amp;D &lt;1&gt; 100%\\job_csv_age.cmd</Command>"));
  EXPECT_THAT(ager, HasSubstr("<DaysInterval>1</DaysInterval>"));
  EXPECT_THAT(ager, HasSubstr("<StartBoundary>2000-01-01T00:16:00</StartBoundary>"));
}

TEST(ScheduleTasks, Utf16FileHasItsByteOrderMarkAndEveryCodePoint) {
  struct Case {
    std::string utf8;
    std::string utf16;
  } cases[] = {
      {"", "\xFF\xFE"},
      {"A\r\n", std::string("\xFF\xFE" "A\0\r\0\n\0", 8)},
      {"\xE8\xA8\xBC", "\xFF\xFE\x3C\x8A"},                          // U+8A3C
      {"\xF0\x9F\x98\x80", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6)},  // U+1F600: a surrogate pair
      {std::string("x\xFFy"), std::string("\xFF\xFEx\0\xFD\xFFy\0", 8)},  // ill-formed: U+FFFD
  };
  for (const Case& c : cases) EXPECT_EQ(utf16le_file(c.utf8), c.utf16) << c.utf8;
}

}  // namespace
}  // namespace installers
