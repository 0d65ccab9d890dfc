// The report run: command line, trend files read or named, the page written
// or the failure told.
#include "trend_report/report.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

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

TEST(ReportRun, UsageErrorsEndWithStatus2AndWriteNothing) {
  TempDir dir;
  write_bytes(dir / "trend" / "P.csv", trend_file("P", rows("1.0")));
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
  for (const auto& args : cases) {
    const RunResult r = run(dir, args);
    std::string shown;
    for (const std::string& a : args) shown += " '" + a + "'";
    EXPECT_EQ(r.status, 2) << shown;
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
      if (line.find(std::string("  ") + option + " ") == 0) {
        seen.push_back(option);
        EXPECT_THAT(line, HasSubstr("(default ")) << line;
      }
    }
  }
  EXPECT_EQ(seen.size(), 6u) << r.out;
  for (const char* shown : {"(default trend_report.html)", "(default VelRms3D,HAccRms3D,Dev_Tmp)", "(default 400)",
                            "(default 2)", "(default rigid)", "(default 24)"}) {
    EXPECT_THAT(r.out, HasSubstr(shown)) << shown;
  }
}

TEST(ReportRun, AnUnreadableFileIsNamedAndTheOthersAreCharted) {
  TempDir dir;
  write_bytes(dir / "trend" / "good.csv", trend_file("good", rows("1.0")));
  write_bytes(dir / "trend" / "bad.csv", "\xEF\xBB\xBFTag,MeasureTime\ngood,\xC0\xAF\n");
  write_bytes(dir / "trend" / "notes.txt", "not a trend file");
  const RunResult r = run(dir, {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("bad.csv")) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("good.csv"))) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Wrote trend_report.html: 2 tags, 1 file not read")) << r.out;
  ASSERT_TRUE(util::is_regular_file(dir / "trend_report.html"));
  EXPECT_FALSE(util::is_regular_file(dir / "trend" / "trend_report.html"));
  const std::string page = read_bytes(dir / "trend_report.html");
  EXPECT_THAT(page, HasSubstr("<li>cannot decode &quot;"));
  EXPECT_THAT(page, HasSubstr("bad.csv&quot;: not valid UTF-8</li>"));
  EXPECT_EQ(count_of(page, "<div class=\"chart\""), 1u);
  EXPECT_THAT(page, Not(HasSubstr("notes")));
  // The unreadable file's row comes first.
  EXPECT_LT(page.find(">bad</a>"), page.find(">good</a>"));

  const RunResult other = run(dir, {"-o", "site report.html", "--keys", "Dev_Tmp", "--days", "1", "--group", "1",
                                    "--foundation", "flexible", "--stale-hours", "0.5"});
  EXPECT_EQ(other.status, 0) << other.err;
  const std::string page2 = read_bytes(dir / "site report.html");
  EXPECT_THAT(page2, HasSubstr("<th data-type=\"num\">Dev_Tmp</th><th>Ident</th>"));
  EXPECT_THAT(page2, HasSubstr("zone A up to 3.5 mm/s, B up to 7.1, C up to 11.0"));
  EXPECT_THAT(page2, HasSubstr("stale (no reading for 0.5 h)"));
  EXPECT_THAT(page2, HasSubstr("<td class=\"cls\">1 flexible</td>"));
}

TEST(ReportRun, TheClassFileGivesTagsTheirClassAndItsBadLinesAreNamed) {
  TempDir dir;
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
  EXPECT_THAT(page, HasSubstr(">Pump-1</a></td><td class=\"zone zone-D\""));
  EXPECT_THAT(page, HasSubstr("<td class=\"cls\">1 flexible</td>"));
  EXPECT_THAT(page, HasSubstr("<td class=\"cls\">2 rigid</td>"));
  // The pump (D) comes first.
  EXPECT_LT(page.find(">Pump-1</a>"), page.find("fan</a>"));
}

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

  write_bytes(dir / "trend" / "P.csv", trend_file("P", rows("1.0")));
  const RunResult blocked = run(dir, {"-o", "missing/report.html"});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_THAT(blocked.err, HasSubstr("report.html")) << blocked.err;
  EXPECT_FALSE(util::is_dir(dir / "missing"));
}

}  // namespace
