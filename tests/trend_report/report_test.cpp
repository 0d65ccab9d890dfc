// The report run: command line, trend files read or named, the page written
// or the failure told.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/trend_file.hpp"
#include "trend_report/report.hpp"
#include "util/fs.hpp"

namespace {

using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::trend_file;
using testing_support::TrendRowSpec;
using testing_support::write_bytes;

constexpr std::int64_t NOW = 1'800'000'000;

struct RunResult {
  int status;
  std::string out, err;
};

RunResult run(const TempDir& dir, const std::vector<std::string>& args) {
  std::ostringstream out, err;
  trend_report::ReportContext ctx;
  ctx.work_dir = dir.path();
  ctx.clock = [] { return NOW + 0.25; };
  ctx.out = &out;
  ctx.err = &err;
  const int status = trend_report::run_report(ctx, args);
  return {status, out.str(), err.str()};
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::vector<TrendRowSpec> rows(const std::string& velocity, int count = 3) {
  std::vector<TrendRowSpec> out;
  for (int i = 0; i < count; ++i) {
    out.push_back({NOW - (count - i) * 1800, {{"VelRms3D", velocity}, {"Dev_Tmp", "31.5"}}, "DEV-1"});
  }
  return out;
}

TEST(ReportRun, UsageErrorsEndWithStatus2AndWriteNothing) {
  TempDir dir;
  write_bytes(dir / "trend" / "P.csv", trend_file("P", rows("1.0")));
  const std::vector<std::vector<std::string>> cases = {
      {"--group", "3"},          {"--group", "one"},          {"--foundation", "soft"},
      {"--days", "0"},           {"--days", "-5"},            {"--days", "1.5"},
      {"--days", "0x10"},        {"--stale-hours", "0"},      {"--stale-hours", "nan"},
      {"--stale-hours", "soon"}, {"--keys", "VelRms3D,Foo"},  {"--keys", "Ident"},
      {"--keys", ""},            {"--keys", "Dev_Tmp,Dev_Tmp"}, {"-o", ""},
      {"--bogus"},               {"extra"},                   {"-o"},
  };
  for (const auto& args : cases) {
    const RunResult r = run(dir, args);
    std::string shown;
    for (const std::string& a : args) shown += " '" + a + "'";
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_EQ(r.err.rfind("Usage: trm_trend_report", 0), 0u) << shown << ": " << r.err;
    EXPECT_NE(r.err.find("error: "), std::string::npos) << shown;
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
        EXPECT_NE(line.find("(default "), std::string::npos) << line;
      }
    }
  }
  EXPECT_EQ(seen.size(), 6u) << r.out;
  for (const char* shown : {"(default trend_report.html)", "(default VelRms3D,HAccRms3D,Dev_Tmp)", "(default 400)",
                            "(default 2)", "(default rigid)", "(default 24)"}) {
    EXPECT_NE(r.out.find(shown), std::string::npos) << shown;
  }
}

TEST(ReportRun, AnUnreadableFileIsNamedAndTheOthersAreCharted) {
  TempDir dir;
  write_bytes(dir / "trend" / "good.csv", trend_file("good", rows("1.0")));
  write_bytes(dir / "trend" / "bad.csv", "\xEF\xBB\xBFTag,MeasureTime\ngood,\xC0\xAF\n");
  write_bytes(dir / "trend" / "notes.txt", "not a trend file");
  const RunResult r = run(dir, {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("bad.csv"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("good.csv"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("Wrote trend_report.html: 2 tags, 1 file not read"), std::string::npos) << r.out;
  ASSERT_TRUE(util::is_regular_file(dir / "trend_report.html"));
  EXPECT_FALSE(util::is_regular_file(dir / "trend" / "trend_report.html"));
  const std::string page = read_bytes(dir / "trend_report.html");
  EXPECT_NE(page.find("<li>cannot decode &quot;"), std::string::npos);
  EXPECT_NE(page.find("bad.csv&quot;: not valid UTF-8</li>"), std::string::npos);
  EXPECT_EQ(count_of(page, "<div class=\"chart\""), 1u);
  EXPECT_EQ(page.find("notes"), std::string::npos);
  // The unreadable file's row comes first.
  EXPECT_LT(page.find(">bad</a>"), page.find(">good</a>"));

  const RunResult other = run(dir, {"-o", "site report.html", "--keys", "Dev_Tmp", "--days", "1", "--group", "1",
                              "--foundation", "flexible", "--stale-hours", "0.5"});
  EXPECT_EQ(other.status, 0) << other.err;
  const std::string page2 = read_bytes(dir / "site report.html");
  EXPECT_NE(page2.find("<th>Dev_Tmp</th><th>Zone</th>"), std::string::npos);
  EXPECT_NE(page2.find("zone A up to 3.5 mm/s, B up to 7.1, C up to 11.0"), std::string::npos);
  EXPECT_NE(page2.find("Stale after 0.5 h"), std::string::npos);
}

TEST(ReportRun, StatusOneOnlyWhenThePageCannotBeWritten) {
  TempDir dir;
  // No trend folder: the page says so, and is written.
  const RunResult none = run(dir, {});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_NE(none.err.find("cannot list \""), std::string::npos) << none.err;
  EXPECT_NE(none.err.find("trend\""), std::string::npos) << none.err;
  const std::string none_page = read_bytes(dir / "trend_report.html");
  EXPECT_NE(none_page.find("<li>cannot list &quot;"), std::string::npos);
  EXPECT_NE(none_page.find("trend&quot;"), std::string::npos);

  write_bytes(dir / "trend" / "P.csv", trend_file("P", rows("1.0")));
  const RunResult blocked = run(dir, {"-o", "missing/report.html"});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_NE(blocked.err.find("report.html"), std::string::npos) << blocked.err;
  EXPECT_FALSE(util::is_dir(dir / "missing"));
}

}  // namespace
