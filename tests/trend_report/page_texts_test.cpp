// The page's texts: tag names and Ident values with markup in them show as
// text, and the page holds everything it shows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/trend_file.hpp"
#include "trend_report/page.hpp"
#include "trend_report/report.hpp"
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

TEST(ReportPage, TextsShowAsTextAndTheFileHoldsEverything) {
  TempDir dir;
  // The tag already holds "&amp;", which has to come out as "&amp;amp;"; if existing entities were
  // left alone, the reader would see a bare "&". It has a backslash where a closing tag has a
  // slash, because the tag is also a file name and a slash would split the path.
  const std::string tag = "<b>&amp;<\\b>'q\"";
  std::vector<TrendRowFields> r = rows("2.0");
  r.back().ident = "</script><script>alert(1)</script>";
  write_bytes(dir / "trend" / (tag + ".csv"), trend_file(tag, r));
  // The rows are made with the tag "pump", but the link text expected below is the name of the
  // file.
  write_bytes(dir / "trend" / "\xE3\x83\x9D\xE3\x83\xB3\xE3\x83\x97.csv", trend_file("pump", rows("1.0")));
  const RunResult run1 = run(dir, {});
  ASSERT_EQ(run1.status, 0) << run1.err;
  const std::string page = read_bytes(dir / "trend_report.html");
  EXPECT_THAT(page, Not(HasSubstr("<b>&amp;")));
  EXPECT_THAT(page, Not(HasSubstr("alert(1)</script>")));
  EXPECT_THAT(page, HasSubstr("&lt;b&gt;&amp;amp;&lt;\\b&gt;&#39;q&quot;"));
  EXPECT_THAT(page, HasSubstr("&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_THAT(page, HasSubstr(">\xE3\x83\x9D\xE3\x83\xB3\xE3\x83\x97</a>"));
  // Two script elements that run: the chart library and the page's own;
  // the others hold each chart's data, which is no script.
  EXPECT_EQ(count_of(page, "<script>"), 2u);
  EXPECT_EQ(count_of(page, "<script type=\"application/json\" id=\"chart-"), 2u);
  // The two counts above add up to 4, so no script element of another form is there. As many
  // closing tags show that no text from the data ended an element early.
  EXPECT_EQ(count_of(page, "<script"), 4u);
  EXPECT_EQ(count_of(page, "</script"), 4u);
  EXPECT_THAT(page, HasSubstr("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"));
  // Nothing is fetched: no source or link attribute, no style sheet import,
  // and a policy that forbids any request.
  for (const char* fetch : {" src=", "<link", "@import", "url(", "http:"}) {
    EXPECT_THAT(page, Not(HasSubstr(fetch))) << fetch;
  }
  EXPECT_THAT(page, HasSubstr("content=\"default-src 'none';"));
  // Such a comment in the chart library would make a browser's developer tools ask for a map file.
  EXPECT_THAT(page, Not(HasSubstr("sourceMappingURL")));
  // Each link must jump to a place within the page; 11 is the length of the compared text
  // href="#tag-.
  for (std::size_t at = page.find("href="); at != std::string::npos; at = page.find("href=", at + 1)) {
    EXPECT_EQ(page.compare(at, 11, "href=\"#tag-"), 0) << page.substr(at, 40);
  }
}

TEST(ReportPage, AKeyInTheChartDataCannotEndTheScript) {
  trend_report::TagStatus tag;
  tag.tag = "t";
  tag.rows = 1;
  tag.last = NOW;
  tag.latest = {"1"};
  tag.panels = {{{NOW}, {{1.0}}}};
  trend_report::PageSettings settings;
  settings.now = NOW;
  settings.keys = {"</script><b>"};
  const std::string page = trend_report::report_page({tag}, settings);
  EXPECT_THAT(page, HasSubstr(R"("keys":["\u003c/script\u003e\u003cb\u003e"])"));
  // One for the chart library, one for the page's own script and one for the data of the single
  // chart.
  EXPECT_EQ(count_of(page, "</script"), 3u);
}

TEST(ReportPage, NumbersFarOutOfRangeShowEveryDigit) {
  trend_report::TagStatus tag;
  tag.tag = "t";
  tag.rows = 1;
  tag.last = NOW;
  tag.change = 1e300;
  tag.long_term = -1e300;
  // A share is a fraction: 1.0 shows as 100 %.
  tag.supply_share = tag.signal_share = 1.0;
  tag.min_supply = tag.min_signal = -1e300;
  tag.low_supply = tag.low_signal = true;
  trend_report::PageSettings settings;
  settings.now = NOW;
  const std::string page = trend_report::report_page({tag}, settings);
  // 1e300 has 301 digits before the point.
  const std::string digits = "[0-9]{301}";
  // The text on both sides of the digits fixes their number at exactly 301, so a value cut short
  // fails. The data-v attribute holds the same value in its short form, 1e+300.
  for (const std::string& cell :
       {R"(<td class="num" data-v="1e\+300">\+)" + digits + R"(\.0 %</td>)", R"(>-)" + digits + R"( %</td>)",
        R"(low supply \(100 %, min -)" + digits + R"(\.00 V\))", R"(weak signal \(100 %, min -)" + digits + R"( dBm\))"}) {
    EXPECT_TRUE(std::regex_search(page, std::regex(cell))) << cell;
  }
}

TEST(ReportPage, SmallTexts) {
  using trend_report::ago_text;
  using trend_report::percent_text;
  // Times are cut down, not rounded: 3599 seconds are 59 minutes, and one second less than 48
  // hours is still 47 h. Negative seconds lie in the future and read as "ahead".
  EXPECT_EQ(ago_text(0), "0 min ago");
  EXPECT_EQ(ago_text(3599), "59 min ago");
  EXPECT_EQ(ago_text(3600), "1 h ago");
  EXPECT_EQ(ago_text(48 * 3600 - 1), "47 h ago");
  EXPECT_EQ(ago_text(3 * 86400 + 5), "3 d ago");
  EXPECT_EQ(ago_text(-1200), "20 min ahead");
  // The sign follows the rounded value: -0.04 rounds to zero and loses it, -0.06 rounds to -0.1
  // and keeps it. 6.25 is exact in binary and so a true tie, which goes to the even digit, 6.2.
  EXPECT_EQ(percent_text(-0.04, 1), "0.0 %");
  EXPECT_EQ(percent_text(0.04, 1), "0.0 %");
  EXPECT_EQ(percent_text(-0.4, 0), "0 %");
  EXPECT_EQ(percent_text(-0.06, 1), "-0.1 %");
  EXPECT_EQ(percent_text(6.25, 1), "+6.2 %");
  EXPECT_EQ(percent_text(380, 0), "+380 %");
}

}  // namespace
