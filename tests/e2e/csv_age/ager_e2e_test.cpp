// Runs the built ager on trend folders made here, with the real clock.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "support/lines.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_inspect.hpp"
#include "util/process.hpp"
#include "util/time_util.hpp"

namespace {

using testing::HasSubstr;

namespace fs = std::filesystem;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

const std::string BOM = "\xEF\xBB\xBF";
constexpr std::int64_t DAY = 86400;

// The program finds its configuration and the trend folder relative to the working directory, so
// each test is a small installation of its own.
util::ProcessResult run_ager(const TempDir& dir, const std::vector<std::string>& args) {
  util::RunOptions options;
  options.cwd = dir.path();
  return util::run_process(TRM_TREND_CSV_AGE_BIN, args, options);
}

using testing_support::lines_of;

// Seconds since the epoch of "YYYY-MM-DD hh:mm:ss" read as UTC.
std::int64_t parse_utc(const std::string& text) {
  util::CivilTime t;
  // sscanf returns the number of fields it converted, so anything but 6 means that the text is not
  // a full date and time.
  EXPECT_EQ(std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second), 6)
      << text;
  return util::civil_to_seconds(t);
}

// A trend row as the Linux data script writes it, at UTC+9.
std::string row(const std::string& tag, std::int64_t utc, const std::string& value) {
  // The offset passed to the formatter and the "9.0" column must agree. UTC midnight is written as
  // 09:00:00 with 9.0, and the ager has to take the nine hours off again.
  return tag + "," + util::format_at_offset(utc, 9 * 3600, "%Y/%m/%d %H:%M:%S") + ",9.0,ID7,a.trm," + value + "\n";
}

TEST(AgerE2E, AllFilesRunTrimsRewritesAndBacksUp) {
  TempDir dir;
  fs::create_directories(dir / "root");
  write_bytes(dir / "trm_trend_linux.conf", "root   # data root\nlocal\n10  # days\n2\n");
  const auto now = static_cast<std::int64_t>(std::floor(util::now_seconds()));
  // Rows 20, 5 and 1 days old against a limit of 10 lie days away from the cut, so the time the
  // run takes cannot change the result.
  const std::string old_row = row("Pump1", now - 20 * DAY, "1.5");
  const std::string mid_row = row("Pump1", now - 5 * DAY, "2.5");
  const std::string new_row = row("Pump1", now - DAY, "3.5");
  const std::string pump1 = BOM + "Tag,MeasureTime,UTC_Offset,Ident,FileName,X\n" + old_row + mid_row + new_row;
  write_bytes(dir / "trend" / "Pump1.csv", pump1);
  write_bytes(dir / "trend" / "Pump2.csv", BOM + "Tag,MeasureTime,UTC_Offset \r\n");
  write_bytes(dir / "trend" / "notes.txt", "some notes\n");
  // What a killed rewrite of Pump1.csv left behind.
  write_bytes(dir / "trend" / ".Pump1.csv.tmp123456", old_row + mid_row);
  // Not a real archive: the program has to move it by name without opening it as a ZIP.
  write_bytes(dir / "trend" / "backup" / "Pump1.csv.1.zip", "gen1");
  fs::create_directories(dir / "trend" / "sub");

  // Taken before the run, because the rewrite gives the files new time stamps.
  std::map<std::string, std::string> times_before;
  for (const char* name : {"Pump1.csv", "Pump2.csv"}) {
    times_before[name] = testing_support::zip_time_of(dir / "trend" / name);
  }
  // Whole seconds read on both sides of the run bracket the "Now" that the program prints.
  const auto before = static_cast<std::int64_t>(std::floor(util::now_seconds()));
  util::ProcessResult r = run_ager(dir, {});
  const auto after = static_cast<std::int64_t>(std::floor(util::now_seconds()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "!! removed \"trend/.Pump1.csv.tmp123456\", left by a rewrite that did not finish\n");
  EXPECT_FALSE(fs::exists(dir / "trend" / ".Pump1.csv.tmp123456"));

  std::vector<std::string> out = lines_of(r.out);
  // Fatal on purpose: the ranges below reach up to begin() + 14, which is 7 heading lines, 2 time
  // lines and 5 column lines.
  ASSERT_GE(out.size(), 14u) << r.out;
  const std::vector<std::string> head = {
      "",
      "# trm_trend_csv_age setting:",
      "    trend csv files  \"trend/*\" (2 found)",
      "    max csv age      10 days",
      "",
      "    ***** Note: All dates and times are UTC *****",
      "",
  };
  EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + 7), head);
  // Both labels are padded to 16 characters, so the date starts at position 16.
  ASSERT_EQ(out[7].substr(0, 16), "Now:            ");
  ASSERT_EQ(out[8].substr(0, 16), "Oldest to keep: ");
  const std::int64_t shown_now = parse_utc(out[7].substr(16));
  EXPECT_GE(shown_now, before);
  EXPECT_LE(shown_now, after);
  // The added second makes the range from the oldest kept second up to now, both included, exactly
  // 10 * 86400 seconds long.
  EXPECT_EQ(parse_utc(out[8].substr(16)), shown_now - 10 * DAY + 1);
  const std::vector<std::string> columns = {
      "",
      "Tag                     rows before -> after",
      "    (from - to) before",
      "    (from - to) after",
      "----------------------- -----------    -----",
  };
  EXPECT_EQ(std::vector<std::string>(out.begin() + 9, out.begin() + 14), columns);

  // One block per file, in the order the folder lists them.
  auto utc = [](std::int64_t t) { return util::format_utc(t, "%Y-%m-%d %H:%M:%S"); };
  std::vector<std::string> expected_files;
  // The order of a directory listing is unspecified, so the expected blocks are built by walking
  // the same folder instead of being fixed in the test.
  for (const auto& e : fs::directory_iterator(dir / "trend")) {
    const std::string name = e.path().filename().string();
    if (name == "Pump1.csv") {
      expected_files.push_back("Pump1.csv                         3 ->    2");
      expected_files.push_back("    (" + utc(now - 20 * DAY) + " - " + utc(now - DAY) + ")");
      expected_files.push_back("    (" + utc(now - 5 * DAY) + " - " + utc(now - DAY) + ")");
    } else if (name == "Pump2.csv") {
      // A file without rows has no time range, so its block is the counts line alone.
      expected_files.push_back("Pump2.csv                         0 ->    0");
    }
  }
  EXPECT_EQ(std::vector<std::string>(out.begin() + 14, out.end()), expected_files);

  // Rewritten files.
  const std::string header_prefix = BOM + "Tag,MeasureTime,UTC_Offset,Ident,FileName,";
  // Puts "\r" in front of the final newline, so "a\n" becomes "a\r\n". The line must not be empty,
  // or size() - 1 would wrap around.
  auto crlf = [](std::string line) { return line.insert(line.size() - 1, "\r"); };
  const std::string pump1_after = read_bytes(dir / "trend" / "Pump1.csv");
  EXPECT_EQ(pump1_after.substr(0, header_prefix.size()), header_prefix);
  // The header is cut from the program's own output. Its start and its last two columns are
  // checked, then it serves as the expected header for both files.
  const std::string header = pump1_after.substr(0, pump1_after.find("\r\n") + 2);
  EXPECT_EQ(header.substr(header.size() - 18), ",AP_RSSI,Dev_Tmp\r\n");
  // Apart from the dropped row and the new line ends, the rows must come through byte for byte,
  // although the old header named other columns.
  EXPECT_EQ(pump1_after, header + crlf(mid_row) + crlf(new_row));
  // The short header with a trailing space is replaced by the full one, even though there are no
  // rows to keep.
  EXPECT_EQ(read_bytes(dir / "trend" / "Pump2.csv"), header);
  // Files that are no trend files stay as they are.
  EXPECT_EQ(read_bytes(dir / "trend" / "notes.txt"), "some notes\n");
  EXPECT_FALSE(fs::exists(dir / "trend" / "backup" / "notes.txt.1.zip"));

  // Backups: the earlier generation moved up, the new one holds the old bytes.
  const fs::path backup = dir / "trend" / "backup";
  EXPECT_EQ(read_bytes(backup / "Pump1.csv.2.zip"), "gen1");
  struct Expect {
    const char* archive;
    const char* member;
    std::string content;
  };
  for (const Expect& e : {Expect{"Pump1.csv.1.zip", "Pump1.csv", pump1},
                          Expect{"Pump2.csv.1.zip", "Pump2.csv", BOM + "Tag,MeasureTime,UTC_Offset \r\n"}}) {
    auto members = testing_support::inspect_zip(backup / e.archive);
    ASSERT_EQ(members.size(), 1u) << e.archive;
    EXPECT_EQ(members[0].name, e.member);
    EXPECT_EQ(members[0].method, 8) << e.archive;
    EXPECT_EQ(members[0].flag_bits & 0x6, 0x2) << e.archive;
    EXPECT_EQ(members[0].content, e.content) << e.archive;
    // The member carries the file's time from before the rewrite.
    EXPECT_EQ(members[0].date_time, times_before[e.member]) << e.archive;
  }
  // The run must not descend into subfolders of the trend folder.
  EXPECT_FALSE(fs::exists(dir / "trend" / "sub" / "backup"));

  // A second reader agrees on method and level.
  util::ProcessResult z = util::run_process("unzip", {"-Z", "-v", (backup / "Pump1.csv.1.zip").string()});
  ASSERT_EQ(z.status, 0) << "unzip missing? run scripts/bootstrap\n" << z.err;
  EXPECT_THAT(z.out, HasSubstr("compression method:                             deflated"));
  EXPECT_THAT(z.out, HasSubstr("compression sub-type (deflation):               maximum"));

  // Second run, keep count 2: the fresh generation moves to 2, "gen1" goes.
  const std::string rewritten_time = testing_support::zip_time_of(dir / "trend" / "Pump1.csv");
  r = run_ager(dir, {"trend/Pump1.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto second = testing_support::inspect_zip(backup / "Pump1.csv.2.zip");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].content, pump1);
  auto first = testing_support::inspect_zip(backup / "Pump1.csv.1.zip");
  ASSERT_EQ(first.size(), 1u);
  // Generation 1 now holds the output of the first run, which shows that the backup is made from
  // the current file.
  EXPECT_EQ(first[0].content, pump1_after);
  EXPECT_EQ(first[0].date_time, rewritten_time);
  // With a count of 2 there is no generation 3: "gen1" was surplus and had to go before the shift.
  EXPECT_FALSE(fs::exists(backup / "Pump1.csv.3.zip"));
}

// Lines 3 and 4 as users fill them in, in a file saved with or without a
// byte-order mark: an age or keep count below 1 touches nothing, a value
// that does not read is named and its default used.
TEST(AgerE2E, SiteConfigurationAsUsersWriteIt) {
  struct Case {
    const char* label;
    std::string conf;
    int status;
    std::string err;
    std::string counts;  // the counts line of A.csv; empty: no file touched
  };
  const std::string warn = "CONFIG WARNING: line 3 of \"trm_trend_linux.conf\" (\"";
  // The counts show which age was used. With 10 days the 20-day-old row goes, 2 -> 1; with the
  // default 400 both rows stay, 2 -> 2. In the first case a mark left on "root" would name a
  // folder that does not exist.
  const std::vector<Case> cases = {
      {"a byte-order mark", BOM + "root\nlocal\n10\n2\n", 0, "", "    2 ->    1"},
      {"age 0", "root\nlocal\n0\n", 255,
       "CONFIG ERROR: line 3 of \"trm_trend_linux.conf\" sets an age in days of 0; an age below 1 day would drop "
       "every row\n\n",
       ""},
      {"age -400", BOM + "root\nlocal\n-400\n", 255,
       "CONFIG ERROR: line 3 of \"trm_trend_linux.conf\" sets an age in days of -400; an age below 1 day would drop "
       "every row\n\n",
       ""},
      {"no backups", "root\nlocal\n10\n0\n", 255,
       "CONFIG ERROR: line 4 of \"trm_trend_linux.conf\" sets a number of backups of 0; at least 1 backup must be "
       "kept\n\n",
       ""},
      {"age 30.5", "root\nlocal\n30.5\n", 0,
       warn + "30.5\") is no whole number, so not an age in days; the default 400 is used\n", "    2 ->    2"},
      {"age 4OO", "root\nlocal\n4OO\n", 0,
       warn + "4OO\") is no whole number, so not an age in days; the default 400 is used\n", "    2 ->    2"},
  };
  const auto now = static_cast<std::int64_t>(std::floor(util::now_seconds()));
  const std::string text = BOM + "Tag,MeasureTime,UTC_Offset,Ident,FileName,X\n" + row("A", now - 20 * DAY, "1") +
                           row("A", now - DAY, "2");
  for (const Case& c : cases) {
    TempDir dir;
    // The configured data root has to exist, or the run would stop there and not reach the values
    // under test.
    fs::create_directories(dir / "root");
    write_bytes(dir / "trm_trend_linux.conf", c.conf);
    write_bytes(dir / "trend" / "A.csv", text);
    util::ProcessResult r = run_ager(dir, {});
    EXPECT_EQ(r.status, c.status) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
    // A refused configuration must stop the run before it prints, rewrites or backs up anything,
    // so even the backup folder may not appear.
    if (c.counts.empty()) {
      EXPECT_EQ(r.out, "") << c.label;
      EXPECT_EQ(read_bytes(dir / "trend" / "A.csv"), text) << c.label;
      EXPECT_FALSE(fs::exists(dir / "trend" / "backup")) << c.label;
    } else {
      EXPECT_THAT(r.out, HasSubstr("A.csv                         " + c.counts)) << c.label << r.out;
    }
  }
}

TEST(AgerE2E, HelpAndUsage) {
  TempDir dir;
  util::ProcessResult r = run_ager(dir, {"--help"});
  EXPECT_EQ(r.status, 0);
  // A missing configuration is just a warning, and the help then shows the built-in defaults.
  EXPECT_EQ(r.err, "CONFIG WARNING: config file(\"trm_trend_linux.conf\") not found\n\n");
  EXPECT_THAT(r.out, HasSubstr("Manage oldest age of trend csv"));
  EXPECT_THAT(r.out, HasSubstr("(default=400)")) << r.out;
  EXPECT_THAT(r.out, HasSubstr("(default=3)")) << r.out;

  // A bad option value ends with status 2 and the usage text on stderr, unlike the 255 of
  // configuration errors.
  r = run_ager(dir, {"-a", "ten"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("Usage: trm_trend_csv_age")) << r.err;

  write_bytes(dir / "trm_trend_linux.conf", "/no/such/folder\n");
  // A data root that is not a folder wins over the request for help: no help text is printed.
  r = run_ager(dir, {"-h"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "CONFIG ERROR: data_root(\"/no/such/folder\") is not a directory\n\n");
}

TEST(AgerE2E, FailureStatuses) {
  TempDir dir;
  fs::create_directories(dir / "root");
  write_bytes(dir / "trm_trend_linux.conf", "root\n");
  // Without a trend folder the run fails with status 1 and must not create one.
  util::ProcessResult r = run_ager(dir, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("\"trend\"")) << r.err;
  EXPECT_FALSE(fs::exists(dir / "trend"));

  r = run_ager(dir, {"elsewhere/Foo.txt"});
  EXPECT_EQ(r.status, 255);
  // rfind with position 0 can match just at the start, so this tests that the message begins with
  // the given text.
  EXPECT_EQ(r.err.rfind("ARG ERROR: csv_file(\"elsewhere/Foo.txt\")", 0), 0u) << r.err;

  // The backup folder alone does not count as a trend file. This error goes to stdout, not to
  // stderr.
  fs::create_directories(dir / "trend" / "backup");
  r = run_ager(dir, {});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "ERROR: No trend csv file found in \"trend\"\n");
}

TEST(AgerE2E, OneFileModeBacksUpBesideTheFile) {
  TempDir dir;
  fs::create_directories(dir / "root");
  // There is no fourth line here; the number of backups comes from "-n" on the command line.
  write_bytes(dir / "trm_trend_linux.conf", "root\nutc\n3\n");
  const auto now = static_cast<std::int64_t>(std::floor(util::now_seconds()));
  // The file has no header line, and with a limit of 3 days the 4-day-old row has to go.
  const std::string content = row("Foo", now - 4 * DAY, "1") + row("Foo", now - 2 * DAY, "2");
  write_bytes(dir / "elsewhere" / "Foo.CSV", content);
  util::ProcessResult r = run_ager(dir, {"elsewhere/Foo.CSV", "-n", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("    trend csv files  \"elsewhere/Foo.CSV\"\n    max csv age      3 days\n")) << r.out;
  EXPECT_THAT(r.out, HasSubstr("Foo.CSV                           2 ->    1\n")) << r.out;
  // The capital extension is accepted, and archive and member keep the name as it is spelled on
  // disk.
  auto members = testing_support::inspect_zip(dir / "elsewhere" / "backup" / "Foo.CSV.1.zip");
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].name, "Foo.CSV");
  EXPECT_EQ(members[0].content, content);
  // Naming a file must neither need nor create the trend folder.
  EXPECT_FALSE(fs::exists(dir / "trend"));
}

}  // namespace
