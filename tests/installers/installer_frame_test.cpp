// The installer frame: report layout, runtime check, launch commands,
// quoting, file contents and the writer's keep/overwrite rules.

#include "installers/installer_frame.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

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
using testing_support::UmaskGuard;
using trend::LINUX_PLATFORM;
using trend::WINDOWS_PLATFORM;

// The name and its " =" are padded with blanks to 25 columns, so that the values in the report
// line up. "OS =" takes 4 characters and gets 21 blanks; "Install directory =" takes 19 and gets
// 6.
TEST(ReportLayout, EveryLabelFillsTwentyFiveColumns) {
  EXPECT_EQ(report_label("OS"), "OS =                     ");
  EXPECT_EQ(report_label("Install folder"), "Install folder =         ");
  EXPECT_EQ(report_label("Install directory"), "Install directory =      ");
  EXPECT_EQ(report_label("C library (glibc)").size(), 25u);
}

// Parts are compared from the left and the first difference decides: "1.99" loses to "2.29" on 1 <
// 2, whatever follows. "2.100" beats "2.99" because 100 > 99, where a comparison as text would put
// it lower. A part that is absent counts as less than 29, so "2" and the empty version both fail
// against "2.29".
TEST(RuntimeCheck, ComparesDottedPartsAsNumbers) {
  struct Case {
    const char* version;
    const char* minimum;
    bool ok;
  } cases[] = {
      {"2.36", "2.29", true},       {"2.29", "2.29", true}, {"2.28", "2.29", false},  {"2.100", "2.99", true},
      {"3.0", "2.29", true},        {"2", "2.29", false},   {"2.29.1", "2.29", true}, {"1.99", "2.29", false},
      {"10.0.19045", "10.0", true}, {"6.3", "10.0", false}, {"0", "2.29", false},     {"", "2.29", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(version_at_least(c.version, c.minimum), c.ok) << c.version << " vs " << c.minimum;
  // A part counts up to its first non-digit; one past every integer type
  // counts as the largest number and does not wrap round to 1.
  const Case odd_parts[] = {
      {"2.36rc1", "2.36", true},
      {"2.rc", "2.1", false},
      {"2.4294967297", "2.29", true},
      {"2.29", "2.4294967297", false},
      {"2.18446744073709551617", "2.29", true},
  };
  // In "2.rc" the second part has no leading digit and counts as 0, below the 1 of "2.1". The case
  // with the huge minimum covers the other side: 4294967297 is 2^32 + 1, and wrapped round to 1 it
  // would let "2.29" pass.
  for (const Case& c : odd_parts)
    EXPECT_EQ(version_at_least(c.version, c.minimum), c.ok) << c.version << " vs " << c.minimum;
}

// The report shows every line, names the folder as each platform calls it,
// and ends with an empty line.
TEST(EnvironmentReport, ShowsEveryLineOfEachPlatform) {
  struct Case {
    const trend::Platform* platform;
    Environment env;
    const char* report;
  };
  // The environment lists the version, the executable and the install folder, in that order. The
  // Windows case installs at a drive root, whose path already ends in a backslash, so the program
  // line must show one backslash and not two.
  const Case cases[] = {
      {&LINUX_PLATFORM,
       {"2.36", "/opt/t/trm_trend_setup", "/opt/t"},
       "\n**** Environment\n"
       "OS =                     Not Windows (assume Linux)\n"
       "C library (glibc) =      2.36 -- OK\n"
       "Executable =             /opt/t/trm_trend_setup\n"
       "Programs started as =    /opt/t/<program> (executables in the install folder)\n"
       "Install directory =      /opt/t\n"
       "\n"},
      {&WINDOWS_PLATFORM,
       {"10.0.19045", "C:\\t\\mqtt_installer.exe", "C:\\"},
       "\n**** Environment\n"
       "OS =                     Windows\n"
       "Windows version =        10.0.19045 -- OK\n"
       "Executable =             C:\\t\\mqtt_installer.exe\n"
       "Programs started as =    C:\\<program> (executables in the install folder)\n"
       "Install folder =         C:\\\n"
       "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform->name);
    std::ostringstream out;
    // The return value tells whether the runtime check passed. With a false result the text would
    // be the shorter failure report, so the comparison below makes sense only after this.
    ASSERT_TRUE(environment_report(out, *c.platform, c.env));
    EXPECT_EQ(out.str(), c.report);
  }
}

// Version 2.17 is below the minimum of 2.29, so run_installer returns -1 without calling the pass.
// The report breaks off after the version line: the executable and folder lines are absent, and
// the required minimum takes their place.
TEST(EnvironmentReport, FailedRuntimeCheckStopsBeforeAnythingIsWritten) {
  TempDir dir;
  std::ostringstream out;
  bool pass_ran = false;
  // The temp folder is passed twice, as text in the environment and as the path that the writer
  // works in. The pass would create a.conf there, so an empty folder afterwards shows that nothing
  // was written.
  int status = run_installer(out, LINUX_PLATFORM, {"2.17", "/x/prog", dir.path().string()}, dir.path(),
                             [&](FileWriter& w, const std::string&) {
                               pass_ran = true;
                               w.file_writer("a;;", "a.conf");
                             });
  EXPECT_EQ(status, -1);
  EXPECT_FALSE(pass_ran);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_EQ(out.str(),
            "\n**** Environment\n"
            "OS =                     Not Windows (assume Linux)\n"
            "C library (glibc) =      2.17 -- fail\n"
            "We need 2.29 or above.\n");
}

// A ";;" or a line break in the install folder would split the lines of
// the written scripts and crontab entries; such a folder is refused after the
// report, before anything is written.
TEST(InstallFolderCheck, SeparatorsOfLinesAreRefusedBeforeAnythingIsWritten) {
  // Only two adjacent semicolons are refused, because ";;" is the mark for a line end in the file
  // contents. Single ones pass, even several in one path as in "/opt/;x;/y;".
  struct Case {
    const char* dir;
    bool ok;
  } cases[] = {
      {"/opt/trend", true},
      {"/opt/a;b", true},
      {"/opt/;x;/y;", true},
      {"C:\\100% ;&", true},
      {"/opt/a;;b", false},
      {"/opt/a;;", false},
      {";;", false},
      {"/opt/x\n* * * * * id", false},
      {"/opt/x;;* * * * * touch /tmp/p;;#", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::ostringstream out;
    bool pass_ran = false;
    auto run = [&] {
      // The folder under test goes only into the environment, while files go to the temp folder.
      // The accepted paths therefore need not exist on the machine, and the check for an empty
      // folder looks at the place where a.conf would land.
      return run_installer(out, LINUX_PLATFORM, {"2.36", "/x/prog", c.dir}, dir.path(),
                           [&](FileWriter& w, const std::string&) {
                             pass_ran = true;
                             w.file_writer("a;;", "a.conf");
                           });
    };
    if (c.ok) {
      EXPECT_EQ(run(), 0) << c.dir;
      EXPECT_TRUE(pass_ran) << c.dir;
      continue;
    }
    try {
      run();
      // Reached only when the refusal did not throw. The failure is not fatal, so the checks below
      // and the remaining cases still run.
      ADD_FAILURE() << "accepted " << c.dir;
    } catch (const std::invalid_argument& e) {
      // The message must name the refused folder, so that the user can see which path to change.
      EXPECT_THAT(std::string(e.what()), HasSubstr(c.dir)) << e.what();
    }
    EXPECT_FALSE(pass_ran) << c.dir;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.dir;
    EXPECT_TRUE(out.str().ends_with(std::string("Install directory =      ") + c.dir + "\n\n")) << out.str();
  }
}

// A root folder already ends with its separator, so none is added there; other folders get one.
// The separator comes from the platform argument, not from the system that runs the test, and
// names outside ASCII pass through as they are.
TEST(LaunchCommand, OneSeparatorEvenAtTheRoot) {
  struct Case {
    const trend::Platform* platform;
    const char* dir;
    const char* expected;
  } cases[] = {
      {&LINUX_PLATFORM, "/opt/trend", "/opt/trend/mqtt_forwarder"},
      {&LINUX_PLATFORM, "/", "/mqtt_forwarder"},
      {&WINDOWS_PLATFORM, "C:\\trend", "C:\\trend\\mqtt_forwarder"},
      {&WINDOWS_PLATFORM, "C:\\", "C:\\mqtt_forwarder"},
      {&LINUX_PLATFORM, "/home/ü ß/測定", "/home/ü ß/測定/mqtt_forwarder"},
  };
  for (const Case& c : cases) EXPECT_EQ(launch_command(*c.platform, c.dir, "mqtt_forwarder"), c.expected) << c.dir;
}

TEST(Quoting, ShellAndCmdForms) {
  EXPECT_EQ(shell_quote("/opt/trend"), "'/opt/trend'");
  // Nothing is special to the shell inside single quotes except the quote itself. It is written as
  // '\'' : close the string, add an escaped quote, open it again.
  EXPECT_EQ(shell_quote("/a b/it's $x `y` \"z\""), "'/a b/it'\\''s $x `y` \"z\"'");
  // Empty text still needs a pair of quotes, or the shell would see no argument at all.
  EXPECT_EQ(shell_quote(""), "''");
  EXPECT_EQ(cmd_quote("C:\\a b\\x"), "\"C:\\a b\\x\"");
  // Double quotes protect the & but do not stop cmd from expanding %, so the percent sign is
  // doubled even inside them.
  EXPECT_EQ(cmd_quote("C:\\100%\\x&y"), "\"C:\\100%%\\x&y\"");
  // This form is for text outside quotes: the operators and parentheses, and the caret itself,
  // each get a caret in front, while % is again doubled. The next case fixes which characters stay
  // bare.
  EXPECT_EQ(cmd_escape("C:\\R&D ^x (1) 100%\\a|b<c>d"), "C:\\R^&D ^^x ^(1^) 100%%\\a^|b^<c^>d");
  EXPECT_EQ(cmd_escape("C:\\plain, ;=!~'ü"), "C:\\plain, ;=!~'ü");
  EXPECT_EQ(script_quote(LINUX_PLATFORM, "/a"), "'/a'");
  EXPECT_EQ(script_quote(WINDOWS_PLATFORM, "C:\\a"), "\"C:\\a\"");
}

// A real bash reads the quoted text back, which tests the quoting itself and not just its
// spelling. The format '%s' prints the argument without a line end, so the output must equal the
// path exactly.
TEST(Quoting, ShellQuotedPathReachesBashUnchanged) {
  TempDir dir;
  const std::string tricky = "/a b/it's $HOME `id` \"q\" \\n ; * ü";
  testing_support::write_script(dir / "echo.sh", "#!/bin/bash\nprintf '%s' " + shell_quote(tricky) + "\n");
  util::ProcessResult r = util::run_process("/bin/bash", {(dir / "echo.sh").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, tricky);
}

TEST(FileContent, PiecesJoinedWithThePlatformLineEnd) {
  // Every piece is followed by ";;", the last one included. An empty piece adds only its own mark,
  // which gives the four semicolons in a row and later the blank line.
  EXPECT_EQ(content_of({"a", "", "b c"}), "a;;;;b c;;");
  EXPECT_EQ(file_bytes(LINUX_PLATFORM, "a;;;;b c;;"), "a\n\nb c\n");
  EXPECT_EQ(file_bytes(WINDOWS_PLATFORM, "a;;;;b c;;"), "a\r\n\r\nb c\r\n");
  EXPECT_EQ(file_bytes(LINUX_PLATFORM, "no end"), "no end");
  // Marks are taken in pairs from the left: the first two semicolons become the line end and the
  // third stays as text.
  EXPECT_EQ(file_bytes(LINUX_PLATFORM, "x;;;"), "x\n;");
  EXPECT_EQ(file_bytes(WINDOWS_PLATFORM, "ü;;"), "\xc3\xbc\r\n");
}

// The third argument selects overwriting; left out, an existing file is kept, so a user's edits to
// a template survive a second installation. Both outcomes are reported, while creating a file
// prints nothing.
TEST(FileWriter, NewFileIsSilentExistingIsKeptOrOverwritten) {
  TempDir dir;
  std::ostringstream out;
  FileWriter w(LINUX_PLATFORM, dir.path(), out);
  w.file_writer("one;;", "t.conf");
  w.file_writer("one;;", "s.sh", true);
  EXPECT_EQ(out.str(), "");
  testing_support::write_bytes(dir / "t.conf", "edited\n");
  w.file_writer("two;;", "t.conf");
  w.file_writer("two;;", "s.sh", true);
  EXPECT_EQ(out.str(), "# Keep existing file: t.conf\n# Overwrite existing file: s.sh\n");
  EXPECT_EQ(read_bytes(dir / "t.conf"), "edited\n");
  EXPECT_EQ(read_bytes(dir / "s.sh"), "two\n");
}

TEST(FileWriter, OverwriteTruncatesALongerFile) {
  TempDir dir;
  std::ostringstream out;
  // The new text has 11 bytes with its line end. Without truncation, 89 of the old characters
  // would follow it.
  testing_support::write_bytes(dir / "s.cmd", std::string(100, 'x'));
  FileWriter(WINDOWS_PLATFORM, dir.path(), out).file_writer("@echo off;;", "s.cmd", true);
  EXPECT_EQ(read_bytes(dir / "s.cmd"), "@echo off\r\n");
}

// Anything that bears the name counts as existing, a folder too. A template is then left alone
// without an error, but a script has to be written, and opening a folder for writing fails with
// EISDIR.
TEST(FileWriter, FolderInTheWayIsKeptForATemplateAndFailsForAScript) {
  TempDir dir;
  std::filesystem::create_directory(dir / "t.conf");
  std::filesystem::create_directory(dir / "s.sh");
  std::ostringstream out;
  FileWriter w(LINUX_PLATFORM, dir.path(), out);
  w.file_writer("x;;", "t.conf");
  EXPECT_TRUE(util::is_dir(dir / "t.conf"));
  try {
    w.write_script({"s.sh", "#!/bin/bash;;"});
    FAIL() << "a folder in place of a script was written over";
  } catch (const util::IoError& e) {
    EXPECT_EQ(e.error_number(), EISDIR);
    EXPECT_THAT(std::string(e.what()), HasSubstr("s.sh")) << e.what();
  }
  // The overwrite notice for s.sh is there although the write failed, since it is printed before
  // the attempt.
  EXPECT_EQ(out.str(), "# Keep existing file: t.conf\n# Overwrite existing file: s.sh\n");
}

// Under mask 077 a plain new file gets 0666 & ~077 = 0600, and even a request for 0777 would end
// as 0700. Mode 0755 on the script therefore has to be set explicitly, past the mask.
TEST(FileWriter, LinuxScriptsGetMode755UnderARestrictiveMask) {
  TempDir dir;
  UmaskGuard mask(077);
  std::ostringstream out;
  FileWriter w(LINUX_PLATFORM, dir.path(), out);
  w.write_script({"s.sh", "#!/bin/bash;;"});
  w.file_writer("x;;", "t.conf");
  w.file_writer("x;;", "secret.conf", false, SECRET_MODE);
  EXPECT_EQ(mode_of(dir / "s.sh"), 0755u);
  EXPECT_EQ(mode_of(dir / "t.conf"), 0600u);
  EXPECT_EQ(mode_of(dir / "secret.conf"), 0600u);
  // An existing script gets the mode again, narrower or world-writable.
  ::chmod((dir / "s.sh").c_str(), 0700);
  // Writing over a file keeps its old mode, so the writer must set 0755 on each write and not only
  // at creation.
  w.write_script({"s.sh", "#!/bin/bash;;"});
  EXPECT_EQ(mode_of(dir / "s.sh"), 0755u);
  ::chmod((dir / "s.sh").c_str(), 0777);
  w.write_script({"s.sh", "#!/bin/bash;;"});
  EXPECT_EQ(mode_of(dir / "s.sh"), 0755u);
}

// Mask 002 tells the two kinds apart, which mask 077 cannot: the template gets 0666 & ~002 = 0664,
// while the file with SECRET_MODE stays at 0600.
TEST(FileWriter, TemplatesFollowTheMaskAndSecretsStayPrivate) {
  TempDir dir;
  UmaskGuard mask(002);
  std::ostringstream out;
  FileWriter w(LINUX_PLATFORM, dir.path(), out);
  w.file_writer("x;;", "t.conf");
  w.file_writer("x;;", "secret.conf", false, SECRET_MODE);
  EXPECT_EQ(mode_of(dir / "t.conf"), 0664u);
  EXPECT_EQ(mode_of(dir / "secret.conf"), 0600u);
}

TEST(FileWriter, WindowsScriptsKeepTheirCreationMode) {
  TempDir dir;
  UmaskGuard mask(022);
  std::ostringstream out;
  FileWriter(WINDOWS_PLATFORM, dir.path(), out).write_script({"s.cmd", "@echo off;;"});
  // This is 0666 & ~022: for the Windows platform no execute bits are added, even where the file
  // system has them.
  EXPECT_EQ(mode_of(dir / "s.cmd"), 0644u);
}

TEST(FileWriter, FoldersAreMadeWithParentsAndAFileInTheWayFails) {
  TempDir dir;
  std::ostringstream out;
  FileWriter w(LINUX_PLATFORM, dir.path(), out);
  w.make_folder("trend/backup");
  // A second call for the same folder must succeed silently, as happens when the installer runs
  // again. Only something that is not a folder makes it fail.
  w.make_folder("trend/backup");
  EXPECT_TRUE(util::is_dir(dir / "trend/backup"));
  testing_support::write_bytes(dir / "control", "");
  EXPECT_THROW(w.make_folder("control"), util::IoError);
  EXPECT_EQ(out.str(), "");
}

TEST(FileWriter, UnwritableFolderFails) {
  // Permission bits do not hold root back, so the read-only folder further down would not make the
  // write fail for that user.
  if (::geteuid() == 0) {
    // root writes anywhere; a missing folder fails for every user.
    std::ostringstream out;
    // Constructing the writer on a missing folder must not throw; the error comes with the first
    // write, which does not create the folder.
    FileWriter w(LINUX_PLATFORM, "/nonexistent-trend-folder", out);
    EXPECT_THROW(w.file_writer("x;;", "t.conf"), util::IoError);
    return;
  }
  TempDir dir;
  ::chmod(dir.path().c_str(), 0500);
  std::ostringstream out;
  FileWriter w(LINUX_PLATFORM, dir.path(), out);
  // A failed expectation does not leave the test, so the folder's write permission is restored
  // either way.
  EXPECT_THROW(w.file_writer("x;;", "t.conf"), util::IoError);
  ::chmod(dir.path().c_str(), 0700);
}

}  // namespace
}  // namespace installers
