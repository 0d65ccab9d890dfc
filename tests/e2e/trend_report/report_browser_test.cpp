// The report page in a real browser: headless chromium opens the page made
// from sample trend files (non-ASCII and markup-like tag names, a damaged
// file, a stale tag), logs nothing to the console, draws every chart, and
// shows the status table rows worst first.
#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "headless_browser.hpp"
#include "support/png_image.hpp"
#include "support/temp_dir.hpp"
#include "support/trend_file.hpp"
#include "util/process.hpp"
#include "util/time_util.hpp"

namespace {

using testing::HasSubstr;
using testing::Not;

namespace fs = std::filesystem;
using testing_support::BrowserRun;
using testing_support::decode_png;
using testing_support::PngImage;
using testing_support::read_bytes;
using testing_support::Rgb;
using testing_support::TempDir;
using testing_support::trend_file;
using testing_support::TrendRowSpec;
using testing_support::write_bytes;

constexpr int WIDTH = 1280, HEIGHT = 3200;
// The page's first and third series colours: VelRms3D and Dev_Tmp.
constexpr Rgb VELOCITY_COLOR{0x1f, 0x4e, 0x9a};
constexpr Rgb TEMPERATURE_COLOR{0x2e, 0x7d, 0x32};

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

// Pixels in `box` within a small distance of `color`.
int pixels_near(const PngImage& image, const Box& box, Rgb color) {
  int n = 0;
  for (int y = std::max(box.y, 0); y < std::min(box.y + box.h, image.height); ++y) {
    for (int x = std::max(box.x, 0); x < std::min(box.x + box.w, image.width); ++x) {
      const Rgb& p = image.at(x, y);
      if (std::abs(p.r - color.r) <= 30 && std::abs(p.g - color.g) <= 30 && std::abs(p.b - color.b) <= 30) ++n;
    }
  }
  return n;
}

std::string unescape(std::string text) {
  const std::vector<std::pair<std::string, std::string>> refs = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool done = false;
    for (const auto& [ref, ch] : refs) {
      if (text.compare(i, ref.size(), ref) == 0) {
        out += ch;
        i += ref.size();
        done = true;
        break;
      }
    }
    if (!done) out += text[i++];
  }
  return out;
}

// The text of the first link of every row of the status table.
std::vector<std::string> table_tags(const std::string& dom) {
  std::vector<std::string> tags;
  const std::size_t body = dom.find("<tbody>"), end = dom.find("</tbody>");
  if (body == std::string::npos || end == std::string::npos) return tags;
  for (std::size_t at = dom.find("<tr>", body); at != std::string::npos && at < end; at = dom.find("<tr>", at + 1)) {
    const std::size_t link = dom.find("\">", dom.find("<a href=\"#tag-", at)) + 2;
    tags.push_back(unescape(dom.substr(link, dom.find("</a>", link) - link)));
  }
  return tags;
}

// The box and the canvas count of every chart, from the DOM that the probe
// script below annotated.
struct Chart {
  std::string id;
  Box box;
  int canvases = 0;
};

std::vector<Chart> charts_in(const std::string& dom) {
  std::vector<Chart> charts;
  const std::string mark = "<div class=\"chart\" id=\"";
  for (std::size_t at = dom.find(mark); at != std::string::npos; at = dom.find(mark, at + 1)) {
    Chart c;
    const std::size_t id = at + mark.size();
    c.id = dom.substr(id, dom.find('"', id) - id);
    const std::size_t tag_end = dom.find('>', at);
    const std::size_t box = dom.find("data-box=\"", at);
    if (box != std::string::npos && box < tag_end) {
      std::sscanf(dom.c_str() + box + 10, "%d,%d,%d,%d", &c.box.x, &c.box.y, &c.box.w, &c.box.h);
    }
    const std::size_t legend = dom.find("id=\"" + c.id + "-legend\"", at);
    for (std::size_t canvas = dom.find("<canvas", at); canvas != std::string::npos && canvas < legend;
         canvas = dom.find("<canvas", canvas + 1)) {
      ++c.canvases;
    }
    charts.push_back(c);
  }
  return charts;
}

// Appended to a copy of the page: writes every chart's box and the viewport
// into attributes, which move nothing on the page.
constexpr std::string_view PROBE = R"(<script>
document.querySelectorAll("div.chart").forEach(function (d) {
  var r = d.getBoundingClientRect();
  d.setAttribute("data-box", [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)].join(","));
});
document.body.setAttribute("data-viewport", innerWidth + "," + innerHeight);
</script>
)";

std::string with_probe(std::string page) {
  const std::size_t body_end = page.rfind("</body>");
  page.insert(body_end, PROBE);
  return page;
}

TEST(ReportBrowser, TheChecksSeeConsoleErrorsAndAnEmptyBox) {
  // A page that logs an error, throws and draws nothing: the same checks
  // as below must catch all three.
  TempDir dir;
  write_bytes(dir / "bad.html",
              "<!DOCTYPE html><html><body><div class=\"chart\" id=\"chart-0\" style=\"height:300px\"></div>"
              "<div class=\"legend\" id=\"chart-0-legend\"></div>"
              "<script>console.error(\"probe-error\"); notDefinedAnywhere();</script></body></html>");
  write_bytes(dir / "probe.html", with_probe(read_bytes(dir / "bad.html")));
  const BrowserRun dom = testing_support::dump_dom(dir / "probe.html", WIDTH, HEIGHT);
  ASSERT_EQ(dom.status, 0) << dom.err;
  std::string console;
  for (const std::string& line : dom.console) console += line + "\n";
  EXPECT_THAT(console, HasSubstr("probe-error")) << console;
  EXPECT_THAT(console, HasSubstr("notDefinedAnywhere")) << console;
  const std::vector<Chart> charts = charts_in(dom.out);
  ASSERT_EQ(charts.size(), 1u);
  EXPECT_EQ(charts[0].canvases, 0);
  const BrowserRun shot = testing_support::screenshot(dir / "bad.html", dir / "bad.png", WIDTH, HEIGHT);
  ASSERT_EQ(shot.status, 0) << shot.err;
  const PngImage image = decode_png(read_bytes(dir / "bad.png"));
  EXPECT_GT(charts[0].box.w, 0);
  EXPECT_EQ(pixels_near(image, charts[0].box, VELOCITY_COLOR), 0);
}

TEST(ReportBrowser, PageFromSampleDataDrawsEveryChartAndListsTagsWorstFirst) {
  TempDir dir;
  const auto now = static_cast<std::int64_t>(util::now_seconds());
  auto series = [&](std::int64_t last, int count, double base, double rise, std::map<std::string, std::string> extra) {
    std::vector<TrendRowSpec> rows;
    for (int i = 0; i < count; ++i) {
      TrendRowSpec r;
      r.utc = last - std::int64_t{count - 1 - i} * 1800;
      char vel[32], acc[32], tmp[32];
      std::snprintf(vel, sizeof vel, "%.3f", base + rise * i / count + 0.1 * ((i * 7919) % 13) / 13.0);
      std::snprintf(acc, sizeof acc, "%.3f", 0.1 + 0.02 * ((i * 104729) % 17) / 17.0);
      std::snprintf(tmp, sizeof tmp, "%.1f", 30 + 5 * ((i % 48) < 24 ? (i % 48) / 24.0 : (48 - i % 48) / 24.0));
      r.values = {{"VelRms3D", vel}, {"HAccRms3D", acc}, {"Dev_Tmp", tmp}};
      for (const auto& [k, v] : extra) r.values[k] = v;
      rows.push_back(r);
    }
    return rows;
  };
  const std::string markup_tag = "<b>&amp;<\\b>'q\"";
  const std::string japanese_tag = "\xE3\x83\x9D\xE3\x83\xB3\xE3\x83\x97\xE6\xA3\x9F-1";  // ポンプ棟-1
  std::vector<TrendRowSpec> markup = series(now - 1200, 600, 5.0, 0.5, {});
  for (TrendRowSpec& r : markup) r.ident = "<b>&amp;</b>";
  write_bytes(dir / "trend" / (markup_tag + ".csv"), trend_file(markup_tag, markup));
  write_bytes(dir / "trend" / (japanese_tag + ".csv"),
              trend_file(japanese_tag, series(now - 600, 19200, 1.0, 0.2, {})));
  write_bytes(dir / "trend" / "low-battery.csv",
              trend_file("low-battery", series(now - 900, 800, 3.0, 0.2, {{"Vdd3V3", "2.71"}})));
  write_bytes(dir / "trend" / "stale-tag.csv", trend_file("stale-tag", series(now - 3 * 86400, 400, 2.0, 0.3, {})));
  write_bytes(dir / "trend" / "damaged.csv", "\xEF\xBB\xBFTag,MeasureTime\ndamaged,2024/01/02 \xFF\xFE\n");

  util::RunOptions options;
  options.cwd = dir.path();
  const util::ProcessResult report = util::run_process(TRM_TREND_REPORT_BIN, {}, options);
  ASSERT_EQ(report.status, 0) << report.err;
  EXPECT_THAT(report.err, HasSubstr("damaged.csv")) << report.err;
  const fs::path page = dir / "trend_report.html";
  ASSERT_TRUE(fs::is_regular_file(page));

  write_bytes(dir / "probe.html", with_probe(read_bytes(page)));
  const BrowserRun dom = testing_support::dump_dom(dir / "probe.html", WIDTH, HEIGHT);
  ASSERT_EQ(dom.status, 0) << dom.err;
  EXPECT_TRUE(dom.console.empty()) << dom.console.front();
  // The boxes are measured from the top of the page, which nothing on it
  // ties to the window's height; its width must be the screenshot's.
  EXPECT_THAT(dom.out, HasSubstr("data-viewport=\"" + std::to_string(WIDTH) + ","))
      << "the window is not as wide as asked for";

  EXPECT_EQ(table_tags(dom.out),
            (std::vector<std::string>{"damaged", markup_tag, "low-battery", "stale-tag", japanese_tag}));
  EXPECT_THAT(dom.out, HasSubstr("<td class=\"ident\">&lt;b&gt;&amp;amp;&lt;/b&gt;</td>")) << "Ident not shown as text";
  EXPECT_THAT(dom.out, Not(HasSubstr("<b>&amp;"))) << "markup from a tag became an element";
  EXPECT_THAT(dom.out, HasSubstr("damaged.csv\": not valid UTF-8")) << "damaged file not named";
  EXPECT_THAT(dom.out, HasSubstr("<td class=\"warn\">stale</td>"));
  EXPECT_THAT(dom.out, HasSubstr("<td class=\"warn\">low 2.71 V</td>"));

  const std::vector<Chart> charts = charts_in(dom.out);
  ASSERT_EQ(charts.size(), 4u) << "one chart per readable tag";

  const BrowserRun shot = testing_support::screenshot(page, dir / "report.png", WIDTH, HEIGHT);
  ASSERT_EQ(shot.status, 0) << shot.err;
  EXPECT_TRUE(shot.console.empty()) << shot.console.front();
  const PngImage image = decode_png(read_bytes(dir / "report.png"));
  ASSERT_EQ(image.width, WIDTH);
  ASSERT_EQ(image.height, HEIGHT);
  for (const Chart& c : charts) {
    SCOPED_TRACE(c.id);
    EXPECT_GE(c.canvases, 1) << "no canvas";
    ASSERT_GT(c.box.w, 300);
    ASSERT_GT(c.box.h, 200);
    ASSERT_LE(c.box.y + c.box.h, HEIGHT) << "chart below the screenshot";
    EXPECT_GE(pixels_near(image, c.box, VELOCITY_COLOR), 150) << "velocity series not drawn";
    EXPECT_GE(pixels_near(image, c.box, TEMPERATURE_COLOR), 150) << "temperature series not drawn";
  }

  // Keys without a velocity: one axis, no zone bands, and the same checks.
  const util::ProcessResult other =
      util::run_process(TRM_TREND_REPORT_BIN, {"--keys", "Dev_Tmp,AP_RSSI", "-o", "other.html"}, options);
  ASSERT_EQ(other.status, 0) << other.err;
  write_bytes(dir / "probe.html", with_probe(read_bytes(dir / "other.html")));
  const BrowserRun other_dom = testing_support::dump_dom(dir / "probe.html", WIDTH, HEIGHT);
  ASSERT_EQ(other_dom.status, 0) << other_dom.err;
  EXPECT_TRUE(other_dom.console.empty()) << other_dom.console.front();
  const std::vector<Chart> other_charts = charts_in(other_dom.out);
  ASSERT_EQ(other_charts.size(), 4u);
  for (const Chart& c : other_charts) EXPECT_GE(c.canvases, 1) << c.id;
  EXPECT_THAT(other_dom.out, Not(HasSubstr("mm/s</div>"))) << "a velocity axis without velocity";
}

}  // namespace
