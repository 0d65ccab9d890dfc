// The ager run, in process, with a fixed clock.
#include "csv_age/ager.hpp"

#include <algorithm>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "trend_common/program.hpp"
#include "trend_common/trend_csv.hpp"
#include "util/atomic_file.hpp"
#include "util/file.hpp"
#include "util/time_util.hpp"

namespace {

// The site configuration file of the platform the tests run on.
const std::string CONF(trend::CONF_FILE);

using testing::HasSubstr;
using testing::Not;

namespace fs = std::filesystem;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

struct RunResult {
  int status;
  std::string out, err;
};

// 2025-06-01 00:16:03.75 UTC
const double NOW = static_cast<double>(util::civil_to_seconds({2025, 6, 1, 0, 16, 3})) + 0.75;

// Runs the ager in process against the test's folder and clock. The same two streams go to the
// context and to run_main, so what either of them writes ends up in one result. The arguments
// start after the program name.
RunResult run(const TempDir& dir, const std::vector<std::string>& args, double now = NOW) {
  std::ostringstream out, err;
  csv_age::AgerContext ctx;
  ctx.work_dir = dir.path();
  ctx.clock = [now] { return now; };
  ctx.out = &out;
  ctx.err = &err;
  // The status is taken in a statement of its own, so the streams are read only after the run has
  // finished writing.
  int status = trend::run_main(out, err, [&] { return csv_age::run_ager(ctx, args); });
  return {status, out.str(), err.str()};
}

// A site configuration file whose data root exists.
void write_conf(const TempDir& dir, const std::string& lines_after_root = "") {
  fs::create_directories(dir / "root");
  write_bytes(dir / CONF, "root\n" + lines_after_root);
}

// One line of six fields. The time is local to the offset, given in hours: 09:16:04 with 9.0 means
// 00:16:04 UTC. It ends in a bare LF, whereas a rewritten file has CR LF, so a rewrite shows in
// the bytes.
std::string row(const std::string& tag, const std::string& time, const std::string& offset) {
  return tag + "," + time + "," + offset + ",ID1,f.trm,1.5\n";
}

// The block at the start of standard output, with its blank lines before and after; tests compare
// it as a prefix or as the whole output.
std::string settings(const std::string& files, const std::string& age_line) {
  return "\n# trm_trend_csv_age setting:\n    trend csv files  " + files + "\n    max csv age      " + age_line +
         "\n\n";
}

// The heading for the fixed clock and an age of 400 days. The fraction .75 of the clock is dropped
// in the first time, and the second is 400 days earlier plus one second. A test with another age
// can use only the part from the column titles on.
const std::string RUN_HEAD =
    "    ***** Note: All dates and times are UTC *****\n\n"
    "Now:            2025-06-01 00:16:03\n"
    "Oldest to keep: 2024-04-27 00:16:04\n\n"
    "Tag                     rows before -> after\n"
    "    (from - to) before\n"
    "    (from - to) after\n"
    "----------------------- -----------    -----\n";

// The configuration is read before the help is printed, so -h shows the defaults that result from
// it, and a configuration error ends the run with 255 even when only help was asked for.
TEST(Ager, ConfigurationLinesAndDefaults) {
  struct Case {
    const char* label;
    std::optional<std::string> conf;  // none: no file
    int status;
    std::string err;
    std::string defaults;  // "age/num_bkup" shown in the help
  };
  const std::string warning = "CONFIG WARNING: config file(\"" + CONF + "\") not found\n\n";
  const std::vector<Case> cases = {
      {"no file", std::nullopt, 0, warning, "400/3"},
      {"blank lines only", "\n  \n\t\n", 0, "", "400/3"},
      {"template", "root  # data root\n# csv time\n# age\n# backups\n", 0, "", "400/3"},
      {"all lines", "root\nlocal\n30\n5\n", 0, "", "30/5"},
      {"signs, comments, blank lines", "\n\n  root  # data\n\nutc\n+7 # days\n+2\n", 0, "", "7/2"},
      {"line 4 missing", "root\nx\n30\n", 0, "", "30/3"},
      {"line 3 unusable: warned, line 4 still read", "root\nx\nabc\n5\n",
       0, "CONFIG WARNING: line 3 of \"" + CONF + "\" (\"abc\") is no whole number, so not an age in days; the default 400 is used\n",
       "400/5"},
      {"line 3 empty: its default without a word", "root\nx\n# none\n5\n", 0, "", "400/5"},
      {"line 4 unusable", "root\nx\n30\nfive\n", 0,
       "CONFIG WARNING: line 4 of \"" + CONF + "\" (\"five\") is no whole number, so not a number of backups; the default 3 is used\n",
       "30/3"},
      {"age 0", "root\nx\n0\n5\n", 255,
       "CONFIG ERROR: line 3 of \"" + CONF + "\" sets an age in days of 0; an age below 1 day would drop every row\n\n", ""},
      {"negative age", "root\nx\n-400\n", 255,
       "CONFIG ERROR: line 3 of \"" + CONF + "\" sets an age in days of -400; an age below 1 day would drop every row\n\n",
       ""},
      {"no backups", "root\nx\n30\n0\n", 255,
       "CONFIG ERROR: line 4 of \"" + CONF + "\" sets a number of backups of 0; at least 1 backup must be kept\n\n", ""},
      {"age of 1 day and 1 backup", "root\nx\n1\n1\n", 0, "", "1/1"},
      {"line 2 missing", "root\n", 0, "", "400/3"},
      {"a decimal is no whole number", "root\nx\n30.5\n5\n", 0,
       "CONFIG WARNING: line 3 of \"" + CONF + "\" (\"30.5\") is no whole number, so not an age in days; the default 400 is used\n",
       "400/5"},
      {"data root missing", "nowhere\n30\n", 255, "CONFIG ERROR: data_root(\"nowhere\") is not a directory\n\n", ""},
      {"comment-only line 1", "# only a comment\nx\n30\n", 255, "CONFIG ERROR: data_root(\"\") is not a directory\n\n",
       ""},
      {"data root is a file", CONF + "\n", 255, "CONFIG ERROR: data_root(\"" + CONF + "\") is not a directory\n\n", ""},
      {"a NUL in the data root", std::string("root\0junk\n30\n", 13), 255,
       "CONFIG ERROR: data_root(\"root\\x00junk\") is not a directory\n\n", ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The folder exists in every case, so the root with a NUL would pass if the name were cut at
    // the NUL. The length 13 given with that text keeps the NUL and all that follows it.
    fs::create_directories(dir / "root");
    if (c.conf) write_bytes(dir / CONF, *c.conf);
    RunResult r = run(dir, {"-h"});
    EXPECT_EQ(r.status, c.status) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
    if (c.status == 0) {
      // Splits at the slash: "30/5" gives the age 30 and the number of backups 5.
      const std::string age = c.defaults.substr(0, c.defaults.find('/'));
      const std::string num = c.defaults.substr(c.defaults.find('/') + 1);
      EXPECT_THAT(r.out, HasSubstr("Manage oldest age of trend csv")) << c.label;
      EXPECT_THAT(r.out, HasSubstr("oldest age of trend csv in days to keep (default=" + age + ")")) << c.label << "\n"
                                                                                                     << r.out;
      EXPECT_THAT(r.out, HasSubstr("number of trend_csv backups to keep (default=" + num + ")")) << c.label << "\n"
                                                                                                 << r.out;
      EXPECT_THAT(r.out, HasSubstr("specify a trend csv to process (one-file mode)"));
    } else {
      // A refused configuration prints no help at all; the message goes to standard error alone.
      EXPECT_EQ(r.out, "") << c.label;
    }
  }
}

// A folder stands where the configuration file should be, so it exists but cannot be read. That
// must end the run, unlike an absent file, which gives only a warning and the defaults; otherwise
// files would be trimmed by an age nobody set.
TEST(Ager, UnreadableConfigurationEndsWithStatus1) {
  TempDir dir;
  fs::create_directories(dir / CONF);
  write_bytes(dir / "trend" / "A.csv", "");
  RunResult r = run(dir, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr(CONF)) << r.err;
  EXPECT_FALSE(fs::exists(dir / "trend" / "backup"));
}

TEST(Ager, SettingsReport) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> trend_files;
    std::string expected;
  };
  // One file is shown by its path, several by their count. C.CSV counts as the extension is
  // compared without regard to case. Years appear above 200 days and are days divided by 365.25:
  // 365 gives 1.0 and 201 gives 0.6. A path given as an argument is printed as typed, not
  // normalized.
  const std::vector<Case> cases = {
      {{}, {"A.csv"}, settings("\"trend/A.csv\"", "400 days (1.1 years)")},
      // Only the files whose names end in .csv are trend files.
      {{"-a", "365"}, {"A.csv", "B.csv", "C.CSV", "notes.txt", "D"}, settings("\"trend/*\" (3 found)", "365 days (1.0 years)")},
      {{"-a", "200"}, {"A.csv"}, settings("\"trend/A.csv\"", "200 days")},
      {{"-a", "201"}, {"A.csv"}, settings("\"trend/A.csv\"", "201 days (0.6 years)")},
      {{"--age=3", "trend/A.csv"}, {"A.csv", "B.csv"}, settings("\"trend/A.csv\"", "3 days")},
      {{"trend/../trend/A.CSV"}, {"A.CSV"}, settings("\"trend/../trend/A.CSV\"", "400 days (1.1 years)")},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_conf(dir);
    for (const auto& f : c.trend_files) write_bytes(dir / "trend" / f, "");
    RunResult r = run(dir, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    // Only the start is compared, since the run report follows the settings.
    EXPECT_EQ(r.out.substr(0, c.expected.size()), c.expected);
  }
}

// The limit is now minus the age in days plus one second, so a row exactly the given age old falls
// just below it. Ages below 1 are computed like others here; it is the run that refuses them.
TEST(Ager, AgeLimit) {
  const std::int64_t now = util::civil_to_seconds({2025, 6, 1, 0, 16, 3});
  EXPECT_EQ(csv_age::age_limit(now, 400), util::civil_to_seconds({2024, 4, 27, 0, 16, 4}));
  EXPECT_EQ(csv_age::age_limit(now, 0), now + 1);
  // A negative age moves the limit into the future: two days of 86400 seconds, plus the one
  // second.
  EXPECT_EQ(csv_age::age_limit(now, -2), now + 2 * 86400 + 1);
  // The oldest limit that still lies in the year 1.
  const std::int64_t max_age = (now - util::civil_to_seconds({1, 1, 1, 0, 16, 3})) / 86400;
  // Both dates have the same time of day, so the division leaves no remainder and max_age is
  // exact. One day more would land before the year 1.
  EXPECT_EQ(csv_age::age_limit(now, max_age), util::civil_to_seconds({1, 1, 1, 0, 16, 4}));
  EXPECT_THROW(csv_age::age_limit(now, max_age + 1), std::runtime_error);
  // 2922000 days are 8000 years of 365.25 days, which takes 2025 past the year 9999.
  EXPECT_THROW(csv_age::age_limit(now, -2922000), std::runtime_error);
  // Multiplied by 86400, either extreme would overflow 64 bits, so the range has to be checked
  // before the arithmetic; a wrapped result could look like a valid limit.
  EXPECT_THROW(csv_age::age_limit(now, INT64_MAX), std::runtime_error);
  EXPECT_THROW(csv_age::age_limit(now, INT64_MIN), std::runtime_error);
}

TEST(Ager, RunReportAndRewrite) {
  TempDir dir;
  write_conf(dir, "x\n400\n3\n");
  // Limit 2024-04-27 00:16:04 UTC: the row at the limit stays, one a second
  // older goes, wherever it stands in the file.
  const std::string at_limit = row("A", "2024/04/27 09:16:04", "9.0");
  const std::string too_old = row("A", "2024/04/27 00:16:03", "0.0");
  const std::string newest = row("A", "2025/05/31 23:00:00", "0.0");
  // The old rows stand in the middle and at the end, and an empty line separates them, so the
  // trimming cannot rely on sorted rows. The header and the empty line are not counted: the report
  // says 4 rows.
  const std::string text = "\xEF\xBB\xBFTag,MeasureTime,UTC_Offset,Ident,FileName,X\n" + at_limit + too_old + "\n" + newest + too_old;
  write_bytes(dir / "trend" / "A.csv", text);

  RunResult r = run(dir, {"trend/A.csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The from and to times are those of the first and last row in file order, not the smallest and
  // largest. The last row before trimming is one second older than the first, so the range seems
  // to run backwards.
  EXPECT_EQ(r.out, settings("\"trend/A.csv\"", "400 days (1.1 years)") + RUN_HEAD +
                       "A.csv                             4 ->    2\n"
                       "    (2024-04-27 00:16:04 - 2024-04-27 00:16:03)\n"
                       "    (2024-04-27 00:16:04 - 2025-05-31 23:00:00)\n");
  // Puts a CR before the final LF. The line must end in LF and must not be empty, since the
  // position is its size minus one.
  auto crlf = [](std::string line) { return line.insert(line.size() - 1, "\r"); };
  // The expected header comes from trend::csv_header(), not from the header line written above,
  // and the empty line is gone.
  EXPECT_EQ(read_bytes(dir / "trend" / "A.csv"),
            "\xEF\xBB\xBF" + trend::csv_header() + "\r\n" + crlf(at_limit) + crlf(newest));
  EXPECT_TRUE(fs::exists(dir / "trend" / "backup" / "A.csv.1.zip"));
}

TEST(Ager, RowCountsAndTimeLines) {
  const std::string old_row = row("P", "2020/01/01 00:00:00", "0.0");
  struct Case {
    const char* label;
    std::string name;
    std::string content;
    std::vector<std::string> args;
    std::string lines;
  };
  // No rows means no time lines; rows before but none after print None padded to the 19 characters
  // of a time. With age 1 the limit is 2025-05-31 00:16:04, so the row one second earlier goes.
  // Padding counts columns, not bytes or characters: ポンプ1.csv takes 3 times 2 plus 5, or 11, and
  // the long name takes 31, so it pushes the counts right instead of being cut.
  const std::vector<Case> cases = {
      {"no rows", "Empty.csv", "Tag,MeasureTime\n", {}, "Empty.csv                         0 ->    0\n"},
      {"every row too old",
       "Old.csv",
       old_row + old_row,
       {},
       "Old.csv                           2 ->    0\n"
       "    (2020-01-01 00:00:00 - 2020-01-01 00:00:00)\n"
       "    (None                - None               )\n"},
      {"age 1 drops a row a day old",
       "One.csv",
       row("P", "2025/05/31 00:16:03", "0.0") + row("P", "2025/05/31 00:16:04", "0.0"),
       {"-a", "1"},
       "One.csv                           2 ->    1\n"
       "    (2025-05-31 00:16:03 - 2025-05-31 00:16:04)\n"
       "    (2025-05-31 00:16:04 - 2025-05-31 00:16:04)\n"},
      {"wide name printed whole",
       "測定点_ポンプ_第一系統_振動.csv",
       "",
       {},
       "測定点_ポンプ_第一系統_振動.csv    0 ->    0\n"},
      {"full-width characters count two", "ポンプ1.csv", "", {}, "ポンプ1.csv                       0 ->    0\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_conf(dir);
    write_bytes(dir / "trend" / util::path_of(c.name), c.content);
    std::vector<std::string> args = c.args;
    args.push_back("trend/" + c.name);
    RunResult r = run(dir, args);
    EXPECT_EQ(r.status, 0) << c.label << r.err;
    // The search starts at the column titles because the line with the oldest time to keep differs
    // in the case with age 1.
    const std::size_t head = r.out.find(RUN_HEAD.substr(RUN_HEAD.find("Tag ")));
    ASSERT_NE(head, std::string::npos) << c.label;
    // The first match after the titles is the last group of dashes, the only one followed by a
    // line end; 6 is the length of the searched text.
    const std::size_t body = r.out.find("-----\n", head) + 6;
    EXPECT_EQ(r.out.substr(body), c.lines) << c.label;
    // Even a file without rows is rewritten: the input had no byte order mark and the result has
    // one.
    EXPECT_EQ(read_bytes(dir / "trend" / util::path_of(c.name)).substr(0, 3), "\xEF\xBB\xBF") << c.label;
  }
}

TEST(Ager, ArgumentsOverrideTheConfiguration) {
  TempDir dir;
  write_conf(dir, "x\n10\n1\n");
  // The row is 31 days old, so the 10 days of the configuration would drop it and the 60 of the
  // arguments keep it.
  write_bytes(dir / "trend" / "A.csv", row("A", "2025/05/01 00:00:00", "0.0"));
  write_bytes(dir / "trend" / "backup" / "A.csv.1.zip", "one");
  write_bytes(dir / "trend" / "backup" / "A.csv.2.zip", "two");
  RunResult r = run(dir, {"-a", "60", "--num_bkup", "5"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("max csv age      60 days\n"));
  EXPECT_THAT(r.out, HasSubstr("A.csv                             1 ->    1\n")) << r.out;
  // Keep count 5: generations moved up instead of being dropped.
  EXPECT_EQ(read_bytes(dir / "trend" / "backup" / "A.csv.2.zip"), "one");
  // The new backup takes number 1, so the old 1 becomes 2 and the old 2 becomes 3. With the
  // configured count of 1 neither would have survived.
  EXPECT_EQ(read_bytes(dir / "trend" / "backup" / "A.csv.3.zip"), "two");
  // The help still shows the defaults of the file.
  r = run(dir, {"-a", "60", "-n", "5", "-h"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr("(default=10)")) << r.out;
  EXPECT_THAT(r.out, HasSubstr("(default=1)")) << r.out;
  EXPECT_THAT(r.out, Not(HasSubstr("(default=60)"))) << r.out;
}

TEST(Ager, AllFilesModeTakesRegularFilesOnlyAndNamesLinks) {
  TempDir dir;
  write_conf(dir);
  // The content has no byte order mark, no header and bare LF line ends, so any rewrite through
  // the link would change its bytes, even though the row is recent enough to stay.
  const std::string content = row("S", "2025/05/31 00:00:00", "0.0");
  write_bytes(dir / "store" / "S.csv", content);
  fs::create_directories(dir / "store" / "sub");
  write_bytes(dir / "trend" / "A.csv", "");
  fs::create_symlink("../store/S.csv", dir / "trend" / "S.csv");
  fs::create_symlink("../store/sub", dir / "trend" / "dirlink.csv");
  fs::create_symlink("../store/none.csv", dir / "trend" / "dangling.csv");
  fs::create_directories(dir / "trend" / "folder.csv");

  RunResult r = run(dir, {});
  ASSERT_EQ(r.status, 0) << r.err;
  // A.csv is the only regular trend file, so the settings name it instead of showing a count; the
  // links and the folder are left out before that.
  EXPECT_EQ(r.out.rfind(settings("\"trend/A.csv\"", "400 days (1.1 years)"), 0), 0u) << r.out;
  EXPECT_THAT(r.out, HasSubstr("A.csv                             0 ->    0\n")) << r.out;
  const std::string link_line = "\" is a symbolic link; the ager rewrites only regular files\n";
  // A link is reported whether it leads to a file, a folder or nothing, so the check looks at the
  // link itself and does not follow it.
  for (const char* name : {"S.csv", "dirlink.csv", "dangling.csv"}) {
    EXPECT_THAT(r.err, HasSubstr("SKIPPED: \"trend/" + std::string(name) + link_line)) << name;
  }
  // A folder with the extension is passed over without a word, unlike a link.
  EXPECT_THAT(r.err, Not(HasSubstr("folder.csv")));
  for (const char* skipped : {"S.csv", "dirlink.csv", "dangling.csv", "folder.csv"}) {
    EXPECT_THAT(r.out, Not(HasSubstr(skipped))) << skipped;
    EXPECT_FALSE(fs::exists(dir / "trend" / "backup" / (std::string(skipped) + ".1.zip"))) << skipped;
  }
  // The link stays a link, and the file it points to as it was.
  EXPECT_TRUE(fs::is_symlink(dir / "trend" / "S.csv"));
  EXPECT_EQ(read_bytes(dir / "store" / "S.csv"), content);

  // Named by itself, the link is refused as well.
  r = run(dir, {"trend/S.csv"});
  // In all-files mode a link is skipped and the run still succeeds; asked for by name, it is an
  // argument error, since nothing else remains to be done.
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err,
            "ARG ERROR: csv_file(\"trend/S.csv\") is a symbolic link; the ager rewrites only regular files, never "
            "through a link\n\n");
  EXPECT_EQ(read_bytes(dir / "store" / "S.csv"), content);
}

TEST(Ager, UsageErrorsTouchNothing) {
  // Numbers must be plain decimal whole numbers: hexadecimal, fractions and exponents are refused,
  // as is a value beyond 64 bits. The others are an unknown option, two files, and an option
  // without its value.
  const std::vector<std::vector<std::string>> cases = {
      {"-a", "x"},   {"-a", "0x10"},
      {"-a", "1.5"}, {"-n", "3e2"},
      {"--bogus"},   {"trend/A.csv", "trend/B.csv"},
      {"-a"},        {"-a", "99999999999999999999"},
  };
  for (const auto& args : cases) {
    TempDir dir;
    write_conf(dir);
    write_bytes(dir / "trend" / "A.csv", "x\n");
    RunResult r = run(dir, args);
    // Status 2 stands for a command line that cannot be parsed. A value that parses but is not
    // allowed gives 255.
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err.rfind("Usage: trm_trend_csv_age", 0), 0u) << r.err;
    EXPECT_THAT(r.err, HasSubstr("error: ")) << r.err;
    EXPECT_EQ(read_bytes(dir / "trend" / "A.csv"), "x\n");
    EXPECT_FALSE(fs::exists(dir / "trend" / "backup"));
  }
}

TEST(Ager, ArgumentAndFolderErrors) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int status;
    std::string out, err;  // err: the start of standard error
  };
  // Each named path except none.csv exists, so A.txt is refused for its extension and dir.csv for
  // being a folder. The ages and the backup count parse as numbers and are refused for their
  // value, before the settings are printed.
  const std::vector<Case> cases = {
      {"other extension",
       {"trend/A.txt"},
       255,
       "",
       "ARG ERROR: csv_file(\"trend/A.txt\") is not an existing .csv file\n\n"},
      {"missing file",
       {"trend/none.csv"},
       255,
       "",
       "ARG ERROR: csv_file(\"trend/none.csv\") is not an existing .csv file\n\n"},
      {"folder named .csv",
       {"trend/dir.csv"},
       255,
       "",
       "ARG ERROR: csv_file(\"trend/dir.csv\") is not an existing .csv file\n\n"},
      {"age 0", {"-a", "0"}, 255, "", "ARG ERROR: age(0) is below 1 day; it would drop every row\n\n"},
      {"negative age", {"--age=-400"}, 255, "", "ARG ERROR: age(-400) is below 1 day; it would drop every row\n\n"},
      {"no backups",
       {"-n", "0", "trend/A.csv"},
       255,
       "",
       "ARG ERROR: num_bkup(0) is below 1; at least 1 backup must be kept\n\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_conf(dir);
    write_bytes(dir / "trend" / "A.txt", "x\n");
    write_bytes(dir / "trend" / "A.csv", "x\n");
    fs::create_directories(dir / "trend" / "dir.csv");
    RunResult r = run(dir, c.args);
    EXPECT_EQ(r.status, c.status) << c.label;
    EXPECT_EQ(r.out, c.out) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
    EXPECT_FALSE(fs::exists(dir / "trend" / "backup")) << c.label;
    // Checked beside the trend folder as well, so a backup folder made relative to the wrong place
    // would show.
    EXPECT_FALSE(fs::exists(dir / "backup")) << c.label;
    EXPECT_EQ(read_bytes(dir / "trend" / "A.csv"), "x\n") << c.label;
  }

  // Without a trend folder the run fails on listing it, with status 1, and must not create it.
  TempDir no_trend;
  write_conf(no_trend);
  RunResult r = run(no_trend, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "cannot list \"trend\": No such file or directory\n");
  EXPECT_FALSE(fs::exists(no_trend / "trend"));

  TempDir trend_is_file;
  write_conf(trend_is_file);
  write_bytes(trend_is_file / "trend", "x\n");
  r = run(trend_is_file, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "cannot list \"trend\": Not a directory\n");
  EXPECT_EQ(read_bytes(trend_is_file / "trend"), "x\n");

  // The folder can be listed but holds only backup, which is no trend file. This ends with 255,
  // and the message goes to standard output, not to standard error.
  TempDir only_backup;
  write_conf(only_backup);
  fs::create_directories(only_backup / "trend" / "backup");
  r = run(only_backup, {});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "ERROR: No trend csv file found in \"trend\"\n");
  EXPECT_EQ(r.err, "");
}

// The age passes the check for values below 1 and fails only when the limit is computed. By then
// the settings are printed, but not the report heading, and no file has been opened for rewriting.
TEST(Ager, AgeLimitOutOfRangeTouchesNoFile) {
  TempDir dir;
  write_conf(dir);
  write_bytes(dir / "trend" / "A.csv", "x\n");
  RunResult r = run(dir, {"-a", "100000000"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, settings("\"trend/A.csv\"", "100000000 days (273785.1 years)"));
  EXPECT_THAT(r.err, HasSubstr("outside the years 1 to 9999")) << r.err;
  EXPECT_EQ(read_bytes(dir / "trend" / "A.csv"), "x\n");
  EXPECT_FALSE(fs::exists(dir / "trend" / "backup"));
}

TEST(Ager, AFileThatCannotBeReadIsNamedAndEveryOtherFileIsTrimmed) {
  TempDir dir;
  write_conf(dir);
  const std::string good = row("G", "2025/05/31 00:00:00", "0.0") + row("G", "2020/01/01 00:00:00", "0.0");
  // The literal is split after FC because the f that follows is a hexadecimal digit and would be
  // read as part of the escape. The byte FC cannot occur in UTF-8.
  const std::string bad = "B,2025/05/31 00:00:00,0.0,L\xFC""fter\n";
  // The length is given since a string built from the pointer alone would end at the NUL; 30
  // counts the NUL and the final LF.
  const std::string nul = std::string("N,2025/05/31 00:00:00,0.0,a\0b\n", 30);
  for (const char* name : {"a.csv", "b.csv", "bad.csv", "c.csv", "nul.csv", "d.csv"}) {
    const std::string n = name;
    write_bytes(dir / "trend" / name, n == "bad.csv" ? bad : n == "nul.csv" ? nul : good);
  }
  RunResult r = run(dir, {});
  // One unreadable file is enough for status 1, although the others are trimmed, so the status
  // alone does not mean that nothing was done.
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("trend/bad.csv\": not valid UTF-8\n!! \"trend/bad.csv\" is left as it was\n"))
      << r.err;
  EXPECT_THAT(r.err, HasSubstr("trend/nul.csv\": line contains NUL\n!! \"trend/nul.csv\" is left as it was\n"))
      << r.err;
  for (const char* name : {"a.csv", "b.csv", "c.csv", "d.csv"}) {
    EXPECT_THAT(r.out, HasSubstr(std::string(name) + "                             2 ->    1")) << name;
    // Of the two rows in each good file the one from 2020 goes. The result gains the byte order
    // mark, the header and CR LF line ends.
    EXPECT_EQ(read_bytes(dir / "trend" / name),
              "\xEF\xBB\xBF" + trend::csv_header() + "\r\nG,2025/05/31 00:00:00,0.0,ID1,f.trm,1.5\r\n")
        << name;
    EXPECT_TRUE(fs::exists(dir / "trend" / "backup" / (std::string(name) + ".1.zip"))) << name;
  }
  EXPECT_EQ(read_bytes(dir / "trend" / "bad.csv"), bad);
  EXPECT_EQ(read_bytes(dir / "trend" / "nul.csv"), nul);
}

TEST(Ager, OnlyTrendFilesAreTouchedAndStaleRewritesGo) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::string> removed;  // of the leftovers below
  };
  // A name too long for a temporary name of its own length: its front is cut.
  const std::string long_name = std::string(244, 'L') + ".csv";
  // The expected name comes from the same helper the rewrite uses, so it follows the way that
  // helper shortens names.
  const std::string long_temp = util::atomic_temp_name(long_name, 42);
  // Rewrites leave theirs beside the trend file, backups in backup/.
  const std::vector<std::string> leftovers = {".A.csv.tmp123456",   ".B.CSV.tmp7",          ".A.csv.tmp1.zip",
                                              ".notes.txt.tmp5",    "A.csv.tmp3",           ".A.csv.tmpx",
                                              long_temp,            ".XA.csv.tmp9",         "backup/.A.csv.new77",
                                              "backup/.x.txt.new7", "backup/A.csv.1.zip.new3"};
  // A leftover is a dot, a trend file name, .tmp and digits to the end, or .new and digits in
  // backup/. Names without the dot, without digits, with text after them or for another extension
  // stay. All-files mode also removes the one of XA.csv, which has no trend file. One-file mode
  // compares the whole name: XA.csv merely ends in A.csv, so its leftover stays, as does that of
  // B.CSV.
  const std::vector<Case> cases = {
      {"every file", {}, {".A.csv.tmp123456", ".B.CSV.tmp7", long_temp, ".XA.csv.tmp9", "backup/.A.csv.new77"}},
      {"one file", {"trend/A.csv"}, {".A.csv.tmp123456", "backup/.A.csv.new77"}},
      {"one file with a long name", {"trend/" + long_name}, {long_temp}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_conf(dir);
    write_bytes(dir / "trend" / "A.csv", row("A", "2025/05/31 00:00:00", "0.0"));
    write_bytes(dir / "trend" / "B.CSV", row("B", "2025/05/31 00:00:00", "0.0"));
    write_bytes(dir / "trend" / "notes.txt", "some notes\n");
    write_bytes(dir / "trend" / long_name, row("L", "2025/05/31 00:00:00", "0.0"));
    // Each leftover holds a readable row, so one mistaken for a trend file would be processed and
    // appear in the report.
    for (const std::string& name : leftovers) write_bytes(dir / "trend" / name, "A,2025/05/31 00:00:00,0.0\n");
    RunResult r = run(dir, c.args);
    EXPECT_EQ(r.status, 0) << c.label << r.err;
    EXPECT_EQ(read_bytes(dir / "trend" / "notes.txt"), "some notes\n") << c.label;
    EXPECT_FALSE(fs::exists(dir / "trend" / "backup" / "notes.txt.1.zip")) << c.label;
    EXPECT_THAT(r.out, Not(HasSubstr("tmp"))) << c.label;
    for (const std::string& name : leftovers) {
      const bool removed = std::find(c.removed.begin(), c.removed.end(), name) != c.removed.end();
      EXPECT_EQ(fs::exists(dir / "trend" / name), !removed) << c.label << ": " << name;
      const std::string line = "!! removed \"trend/" + name + "\", left by a rewrite that did not finish\n";
      // The notice must appear exactly for the files that were removed, so a silent removal fails
      // just as a false notice does.
      EXPECT_EQ(r.err.find(line) != std::string::npos, removed) << c.label << ": " << name << "\n" << r.err;
    }
  }
}

TEST(Ager, LinesThatDoNotReadAsARowAreNamedAndKept) {
  TempDir dir;
  write_conf(dir);
  const std::string head = "\xEF\xBB\xBFTag,MeasureTime,UTC_Offset,Ident,FileName,X\n";
  // The comma inside the tag makes seven fields and moves the time to the third, so the line
  // cannot be dated. It is kept, since dropping it would lose a measurement whose age is unknown.
  const std::string shifted = "Pump 3, DE,2025/05/31 00:00:00,0.0,ID1,f.trm,1.5";
  std::string text = head + shifted + "\n" + row("A", "2025/05/31 00:00:00", "0.0");
  for (int i = 0; i < 11; ++i) text += "junk " + std::to_string(i) + "\n";
  write_bytes(dir / "trend" / "A.csv", text);
  write_bytes(dir / "trend" / "B.csv", head + shifted + "\n");
  RunResult r = run(dir, {});
  // Lines that cannot be read as rows are reported but are no failure, unlike bad UTF-8 or a NUL,
  // which leave the whole file alone and give status 1.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("!! \"trend/A.csv\": 12 lines do not read as a row of 6 fields with a measurement time"
                               " and stay as they stand (lines 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, ...)\n"))
      << r.err;
  EXPECT_THAT(r.err, HasSubstr("!! \"trend/B.csv\": 1 line does not read as a row of 6 fields with a measurement time"
                               " and stays as it stands (line 2)\n"))
      << r.err;
  // The kept line stays in its place before the good row and changes only its line end.
  EXPECT_THAT(read_bytes(dir / "trend" / "A.csv"), HasSubstr("\r\n" + shifted + "\r\nA,2025/05/31 00:00:00,0.0,"));
  // The last junk line, number 14, lies beyond the ten listed in the message and must be kept all
  // the same.
  EXPECT_THAT(read_bytes(dir / "trend" / "A.csv"), HasSubstr("\r\njunk 10\r\n"));
}

}  // namespace
