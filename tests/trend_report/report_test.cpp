// The report run: command line, trend files read or named, the page written
// or the failure told.
#include "trend_report/report.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "support/lines.hpp"
#include "support/temp_dir.hpp"
#include "support/trend_file.hpp"
#include "trend_report/report_fixture.hpp"
#include "util/fs.hpp"

namespace {

using testing::HasSubstr;
using testing::Not;

using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::trend_file;
using testing_support::TrendRowFields;
using testing_support::write_bytes;

using report_fixture::count_of;
using report_fixture::NOW;
using report_fixture::rows;
using report_fixture::run;
using report_fixture::RunResult;

// Every case must fail on its arguments alone: status 2, the usage text first on the error stream,
// then an error line, and no page.
TEST(ReportRun, UsageErrorsEndWithStatus2AndWriteNothing) {
  TempDir dir;
  // A readable trend file is in place, so the arguments are the only thing wrong with these runs.
  write_bytes(dir / "trend" / "P.csv", trend_file("P", rows("1.0")));
  // Besides numbers out of range and text that is no number, the cases cover a column that cannot
  // be charted (Ident), an empty key list, a key given twice, an empty output name, an unknown
  // option, a stray word and an option without its value.
  const std::vector<std::vector<std::string>> cases = {
      {"--group", "3"},
      {"--group", "one"},
      {"--foundation", "soft"},
      {"--days", "0"},
      {"--days", "-5"},
      {"--days", "1.5"},
      {"--days", "0x10"},
      {"--stale-hours", "0"},
      {"--stale-hours", "nan"},
      {"--stale-hours", "soon"},
      {"--keys", "VelRms3D,Foo"},
      {"--keys", "Ident"},
      {"--keys", ""},
      {"--keys", "Dev_Tmp,Dev_Tmp"},
      {"-o", ""},
      {"--bogus"},
      {"extra"},
      {"-o"},
  };
  // One folder serves all cases. A case that did write a page would therefore make the ones after
  // it fail too; look at the first failure.
  for (const auto& args : cases) {
    const RunResult r = run(dir, args);
    std::string shown;
    for (const std::string& a : args) shown += " '" + a + "'";
    EXPECT_EQ(r.status, 2) << shown;
    // rfind with position 0 can match only at the very start of the text, so this is a "starts
    // with" check.
    EXPECT_EQ(r.err.rfind("Usage: trm_trend_report", 0), 0u) << shown << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr("error: ")) << shown;
    EXPECT_FALSE(util::is_regular_file(dir / "trend_report.html")) << shown;
  }
}

TEST(ReportRun, HelpShowsEveryOptionWithItsDefault) {
  TempDir dir;
  const RunResult r = run(dir, {"--help"});
  EXPECT_EQ(r.status, 0);
  std::istringstream lines(r.out);
  std::string line;
  std::vector<std::string> seen;
  while (std::getline(lines, line)) {
    for (const char* option : {"-o,--output", "--keys", "--days", "--group", "--foundation", "--stale-hours"}) {
      // The option must start its line after two blanks and be followed by a blank, so a mention
      // inside another option's description does not count.
      if (line.find(std::string("  ") + option + " ") == 0) {
        seen.push_back(option);
        EXPECT_THAT(line, HasSubstr("(default ")) << line;
      }
    }
  }
  EXPECT_EQ(seen.size(), 6u) << r.out;
  // The closing bracket belongs to the search: without it "(default 2" would also be found in
  // "(default 24)".
  for (const char* shown : {"(default trend_report.html)", "(default VelRms3D,HAccRms3D,Dev_Tmp)", "(default 400)",
                            "(default 2)", "(default rigid)", "(default 24)"}) {
    EXPECT_THAT(r.out, HasSubstr(shown)) << shown;
  }
}

// A file that cannot be decoded costs only its own chart. It still gets a row in the table and a
// note on the page, and the run ends with status 0.
TEST(ReportRun, AnUnreadableFileIsNamedAndTheOthersAreCharted) {
  TempDir dir;
  write_bytes(dir / "trend" / "good.csv", trend_file("good", rows("1.0")));
  // The byte order mark is valid; the bytes C0 AF can never occur in UTF-8. The row names the tag
  // "good", yet the page is expected to list "bad", so the tag comes from the file name.
  write_bytes(dir / "trend" / "bad.csv", "\xEF\xBB\xBFTag,MeasureTime\ngood,\xC0\xAF\n");
  write_bytes(dir / "trend" / "notes.txt", "not a trend file");
  const RunResult r = run(dir, {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("bad.csv")) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("good.csv"))) << r.err;
  // The unreadable file counts as a tag as well as a file not read; notes.txt counts as neither.
  EXPECT_THAT(r.out, HasSubstr("Wrote trend_report.html: 2 tags, 1 file not read")) << r.out;
  ASSERT_TRUE(util::is_regular_file(dir / "trend_report.html"));
  EXPECT_FALSE(util::is_regular_file(dir / "trend" / "trend_report.html"));
  const std::string page = read_bytes(dir / "trend_report.html");
  // The message is checked in two pieces because the path between them depends on the temporary
  // folder.
  EXPECT_THAT(page, HasSubstr("<li>cannot decode &quot;"));
  EXPECT_THAT(page, HasSubstr("bad.csv&quot;: not valid UTF-8</li>"));
  EXPECT_EQ(count_of(page, "<div class=\"chart\""), 1u);
  EXPECT_THAT(page, Not(HasSubstr("notes")));
  // The unreadable file's row comes first.
  EXPECT_LT(page.find(">bad</a>"), page.find(">good</a>"));

  // A second run in the same folder moves every option off its default, and the page must reflect
  // each one. The blank in the output name has to survive as part of a single argument.
  const RunResult other = run(dir, {"-o", "site report.html", "--keys", "Dev_Tmp", "--days", "1", "--group", "1",
                                    "--foundation", "flexible", "--stale-hours", "0.5"});
  EXPECT_EQ(other.status, 0) << other.err;
  const std::string page2 = read_bytes(dir / "site report.html");
  EXPECT_THAT(page2, HasSubstr("<th data-type=\"num\">Dev_Tmp</th><th>Ident</th>"));
  // These are the limits of group 1 flexible; the default, group 2 rigid, would give 1.4, 2.8 and
  // 4.5.
  EXPECT_THAT(page2, HasSubstr("zone A up to 3.5 mm/s, B up to 7.1, C up to 11.0"));
  EXPECT_THAT(page2, HasSubstr("stale (no reading for 0.5 h)"));
  EXPECT_THAT(page2, HasSubstr("<td class=\"cls\">1 flexible</td>"));
}

#ifndef _WIN32
// A link in trend/ (to a file that only this user may read) and a FIFO
// with a trend file's name are named and left out, as the ager leaves them:
// nothing of the link's target reaches the page, and nothing waits on the
// FIFO. (Links and FIFOs are made with POSIX calls here.)
TEST(ReportRun, ALinkOrAFifoInTrendIsNamedAndNotRead) {
  TempDir dir;
  write_bytes(dir / "trend" / "good.csv", trend_file("good", rows("1.0")));
  std::vector<TrendRowFields> secret = rows("2.0");
  // The target is a well-formed trend file with an ident of its own, so if the link were followed
  // the Ident column would give it away.
  for (TrendRowFields& row : secret) row.ident = "SECRET-ID";
  write_bytes(dir / "private.csv", trend_file("private", secret));
  std::filesystem::create_symlink(dir / "private.csv", dir / "trend" / "linked.csv");
  // Opening a FIFO for reading blocks until a writer appears, and none ever does here. The file
  // type has to be checked before the open, or this test hangs.
  ASSERT_EQ(::mkfifo((dir / "trend" / "fifo.csv").c_str(), 0644), 0);
  const RunResult r = run(dir, {});
  EXPECT_EQ(r.status, 0) << r.err;
  // The order of a folder listing is not fixed, hence the unordered match. It also demands exactly
  // these two lines, so no further complaint may appear.
  EXPECT_THAT(testing_support::lines_of(r.err),
              testing::UnorderedElementsAre(
                  "SKIPPED: \"trend/linked.csv\" is a symbolic link; the report reads only regular files",
                  "SKIPPED: \"trend/fifo.csv\" is a special file (a FIFO, socket or device); the report reads only "
                  "regular files"));
  // Skipped entries are not counted as tags and get no row, unlike a regular file that fails to
  // decode.
  EXPECT_THAT(r.out, HasSubstr("Wrote trend_report.html: 1 tag")) << r.out;
  const std::string page = read_bytes(dir / "trend_report.html");
  EXPECT_THAT(page, Not(HasSubstr("SECRET-ID")));
  EXPECT_THAT(page, Not(HasSubstr(">linked</a>")));
  EXPECT_THAT(page, HasSubstr(">good</a>"));
}
#endif

TEST(ReportRun, TheClassFileGivesTagsTheirClassAndItsBadLinesAreNamed) {
  TempDir dir;
  // Both machines run at 7.15 mm/s, so only the class can separate them: group 1 flexible has C
  // from above 7.1 up to 11.0, while group 2 rigid has D above 4.5.
  write_bytes(dir / "trend" / "Fan-1.csv", trend_file("Fan-1", rows("7.15")));
  write_bytes(dir / "trend" / "Pump-1.csv", trend_file("Pump-1", rows("7.15")));
  write_bytes(dir / "trend_report_classes.conf",
              "[Fan-*]\ngroup = 1\nfoundation = flexible\nname = <Big> fan\nspeed = fast\n");
  const RunResult r = run(dir, {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("trend_report_classes.conf line 5: unknown setting \"speed\"")) << r.err;
  const std::string page = read_bytes(dir / "trend_report.html");
  EXPECT_THAT(page, HasSubstr("<li>trend_report_classes.conf line 5: unknown setting &quot;speed&quot;"));
  // The fan is C by its own class; the pump D by the defaults.
  EXPECT_THAT(page, HasSubstr("&lt;Big&gt; fan</a><small>Fan-1</small></td><td class=\"zone zone-C\""));
  // Without a configured name the tag itself is the link text and no small second line follows.
  EXPECT_THAT(page, HasSubstr(">Pump-1</a></td><td class=\"zone zone-D\""));
  EXPECT_THAT(page, HasSubstr("<td class=\"cls\">1 flexible</td>"));
  EXPECT_THAT(page, HasSubstr("<td class=\"cls\">2 rigid</td>"));
  // The pump (D) comes first.
  EXPECT_LT(page.find(">Pump-1</a>"), page.find("fan</a>"));
}

TEST(ReportRun, TheTableShowsTheValueAndTheAxisThatDecidedTheZone) {
  // The cells are compared as one run of text: zone, problems, deciding value, its axis, then the
  // newest value.
  struct Case {
    std::string tag;
    std::map<std::string, std::string> values;  // of each of the three rows
    std::string newest_x;                        // VelRmsX of the newest row
    std::string cells;  // from the zone to the class
  };
  std::vector<Case> cases = {
      // The demo's sensor: 1.47 as the vector sum (B), 1.02 on Z (A).
      {"demo",
       {{"VelRmsX", "0.81"}, {"VelRmsY", "0.66"}, {"VelRmsZ", "1.02"}, {"VelRms3D", "1.47"}},
       "0.81",
       R"(<td class="zone zone-A" data-v="1">A</td><td data-v="0"></td><td class="num" data-v="1.02">1.02</td>)"
       R"(<td class="axis">Z</td><td class="num" data-v="1.02">1.02</td>)"},
      // 1.0 on every axis is A, though the vector sum 1.73 is B.
      {"motor",
       {{"VelRmsX", "1.0"}, {"VelRmsY", "1.0"}, {"VelRmsZ", "1.0"}, {"VelRms3D", "1.73"}},
       "1.0",
       R"(<td class="zone zone-A" data-v="1">A</td><td data-v="0"></td><td class="num" data-v="1">1.00</td>)"
       R"(<td class="axis">X</td><td class="num" data-v="1">1.00</td>)"},
      // A spike as the newest reading: the zone stays, the newest shows it.
      {"spike",
       {{"VelRmsX", "2.0"}, {"VelRmsY", "0.3"}, {"VelRmsZ", "0.2"}, {"VelRms3D", "2.1"}},
       "9.5",
       R"(<td class="zone zone-B" data-v="2">B</td><td data-v="0"></td><td class="num" data-v="2">2.00</td>)"
       R"(<td class="axis">X</td><td class="num" data-v="9.5">9.50</td>)"},
      // No axis value at all: the vector sum, and the axis says so.
      {"vector-sum",
       {{"VelRmsX", ""}, {"VelRmsY", ""}, {"VelRmsZ", ""}, {"VelRms3D", "3.0"}},
       "",
       R"(<td class="zone zone-C" data-v="3">C</td><td data-v="0"></td><td class="num" data-v="3">3.00</td>)"
       R"(<td class="axis">3D</td><td class="num" data-v="3">3.00</td>)"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::vector<TrendRowFields> r;
    // The rows lie 90, 60 and 30 minutes before NOW, all within the 24 hours that the current
    // value is taken from.
    for (int i = 0; i < 3; ++i) r.push_back({NOW - (3 - i) * 1800, c.values, "DEV-1"});
    // Only the last row changes. For "spike" X becomes 2.0, 2.0, 9.5: the median stays 2.0, which
    // is zone B, while the newest value shows 9.5.
    r.back().values["VelRmsX"] = c.newest_x;
    write_bytes(dir / "trend" / (c.tag + ".csv"), trend_file(c.tag, r));
  }
  // A sensor clock years ahead on one row: left out and counted on the tag.
  std::vector<TrendRowFields> clock = rows("7.15");
  // If this row counted, 0.5 would appear as the newest value instead of 7.15.
  clock.push_back({NOW + 4 * 365 * 86400, {{"VelRmsX", "0.5"}, {"VelRms3D", "0.5"}}, "DEV-1"});
  write_bytes(dir / "trend" / "clock.csv", trend_file("clock", clock));
  // Added after the loop that writes the files, since its file already exists; only the tag and
  // the cells are used from here on. A raw string ends only at a bracket followed by a quote, so
  // the bracket after "out" is part of the expected text.
  cases.push_back({"clock", {}, "",
                   R"(<td class="zone zone-D" data-v="4">D</td><td class="warn" data-v="1">clock ahead (1 row left )"
                   R"(out)</td><td class="num" data-v="7.15">7.15</td><td class="axis">X</td>)"
                   R"(<td class="num" data-v="7.15">7.15</td>)"});
  const RunResult result = run(dir, {});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string page = read_bytes(dir / "trend_report.html");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const std::size_t at = page.find(">" + c.tag + "</a></td>");
    ASSERT_NE(at, std::string::npos);
    // The 10 is the ">" before the tag plus the nine characters of the closing link and cell tags,
    // so for "demo" the comparison starts 14 characters after the match.
    EXPECT_EQ(page.compare(at + c.tag.size() + 10, c.cells.size(), c.cells), 0)
        << page.substr(at, c.cells.size() + 40);
  }
  // The page says what the axis column means, the fallback included.
  EXPECT_THAT(page, HasSubstr("only when those readings have no axis value at all is the zone judged by the "
                              "vector sum VelRms3D (axis &quot;3D&quot;)"));
}

// Missing input is something the page can report, so it ends with status 0; status 1 is left for a
// page that cannot be written, apart from the 2 of a usage error.
TEST(ReportRun, StatusOneOnlyWhenThePageCannotBeWritten) {
  TempDir dir;
  // No trend folder: the page says so, and is written.
  const RunResult none = run(dir, {});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_THAT(none.err, HasSubstr("cannot list \"")) << none.err;
  EXPECT_THAT(none.err, HasSubstr("trend\"")) << none.err;
  const std::string none_page = read_bytes(dir / "trend_report.html");
  EXPECT_THAT(none_page, HasSubstr("<li>cannot list &quot;"));
  EXPECT_THAT(none_page, HasSubstr("trend&quot;"));

  // With readable input in place, the output path is the only thing left that can fail.
  write_bytes(dir / "trend" / "P.csv", trend_file("P", rows("1.0")));
  const RunResult blocked = run(dir, {"-o", "missing/report.html"});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_THAT(blocked.err, HasSubstr("report.html")) << blocked.err;
  // The run must not create the missing output folder on its own.
  EXPECT_FALSE(util::is_dir(dir / "missing"));
}

}  // namespace
