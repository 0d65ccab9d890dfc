// The report page in a real browser: headless chromium opens the page made
// from sample trend files (non-ASCII and markup-like tag names, a damaged
// file, a stale tag), logs nothing to the console, draws every chart, and
// shows the status table rows worst first; at 300 tags its filters, sorting,
// sticky head, lazy charts, print rules and stated time zone.
#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "headless_browser.hpp"
#include "support/png_image.hpp"
#include "support/temp_dir.hpp"
#include "support/trend_file.hpp"
#include "util/printf_text.hpp"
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
using testing_support::TrendRowFields;
using testing_support::write_bytes;

// The DOM dump and the screenshot use this same window size, so a box measured in the first run
// can be looked up in the image from the second. The height decides how many charts are checked
// for pixels: one whose bottom edge lies below 3200 is passed over.
constexpr int WIDTH = 1280, HEIGHT = 3200;
// Virtual time in which the page's timers run and its charts are drawn.
constexpr int VIRTUAL_MS = 3000;
// The page's first and third series colours: VelRms3D and Dev_Tmp.
constexpr Rgb VELOCITY_COLOR{0x1f, 0x4e, 0x9a};
// The two colours must stay further apart than the tolerance in pixels_near, or one series would
// count as the other. Blue decides it here: 154 accepts 124 to 184, while 50 accepts 20 to 80.
constexpr Rgb TEMPERATURE_COLOR{0x2e, 0x7d, 0x32};

// Position and size in whole CSS pixels, measured from the top left corner of the window. A chart
// without a measured box keeps the zeros, and the tests' checks on its width then fail.
struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

// Pixels in `box` within a small distance of `color`.
int pixels_near(const PngImage& image, const Box& box, Rgb color) {
  int n = 0;
  // The box is clipped to the image, so one that hangs over an edge is counted only as far as the
  // image goes: y = 3000 with h = 500 in an image 3200 high scans rows 3000 to 3199. A box wholly
  // outside gives 0.
  for (int y = std::max(box.y, 0); y < std::min(box.y + box.h, image.height); ++y) {
    for (int x = std::max(box.x, 0); x < std::min(box.x + box.w, image.width); ++x) {
      const Rgb& p = image.at(x, y);
      // All three channels have to be within 30 of the wanted colour, which also admits pixels
      // slightly blended with what lies behind a line. A red of 31 accepts 1 to 61.
      if (std::abs(p.r - color.r) <= 30 && std::abs(p.g - color.g) <= 30 && std::abs(p.b - color.b) <= 30) ++n;
    }
  }
  return n;
}

// Turns the five listed character references back into text in one pass from left to right. What
// it has written is not looked at again, so "&amp;lt;" becomes "&lt;" and not "<". Other
// references and UTF-8 bytes are copied as they are.
std::string unescape(std::string text) {
  const std::vector<std::pair<std::string, std::string>> refs = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool done = false;
    for (const auto& [ref, ch] : refs) {
      // Near the end of the text compare sees fewer characters than the reference has and reports
      // a difference, so a cut-off "&am" is copied as plain text.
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

// The text of the first link of every row of the status table, in DOM order.
std::vector<std::string> table_tags(const std::string& dom) {
  std::vector<std::string> tags;
  // Only the first table body in the page is read. Without one the list is empty, and the caller's
  // comparison with the expected tags reports it.
  const std::size_t body = dom.find("<tbody>"), end = dom.find("</tbody>");
  if (body == std::string::npos || end == std::string::npos) return tags;
  // The blank after "<tr" restricts the search to rows that carry attributes, as the status rows
  // do. Going on from at + 1 keeps the same row from being found twice.
  for (std::size_t at = dom.find("<tr ", body); at != std::string::npos && at < end; at = dom.find("<tr ", at + 1)) {
    // Finds the row's link into the page, then the end of its opening tag; the 2 steps over the
    // quote and the bracket. A row must have such a link, because the search does not stop at the
    // row's end.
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

// Works on the printed DOM as text, so the mark has to match the way the browser prints the
// element: class first, then id, with nothing between them.
std::vector<Chart> charts_in(const std::string& dom) {
  std::vector<Chart> charts;
  const std::string mark = "<div class=\"chart\" id=\"";
  for (std::size_t at = dom.find(mark); at != std::string::npos; at = dom.find(mark, at + 1)) {
    Chart c;
    const std::size_t id = at + mark.size();
    c.id = dom.substr(id, dom.find('"', id) - id);
    const std::size_t tag_end = dom.find('>', at);
    const std::size_t box = dom.find("data-box=\"", at);
    // The attribute counts only inside this chart's own opening tag; one found further on belongs
    // to a later chart. The 10 is the length of data-box=" up to and including the quote.
    if (box != std::string::npos && box < tag_end) {
      std::sscanf(dom.c_str() + box + 10, "%d,%d,%d,%d", &c.box.x, &c.box.y, &c.box.w, &c.box.h);
    }
    // Canvases are counted up to the element whose id is the chart's id plus "-data". The closing
    // div is only the fallback, as for the bare box of the first test: in a chart with panels
    // inside, the first "</div>" would end the count after one panel.
    std::size_t chart_end = dom.find("id=\"" + c.id + "-data\"", at);
    if (chart_end == std::string::npos) chart_end = dom.find("</div>", at);
    for (std::size_t canvas = dom.find("<canvas", at); canvas != std::string::npos && canvas < chart_end;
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
setTimeout(function () {
  document.querySelectorAll("div.chart").forEach(function (d) {
    var r = d.getBoundingClientRect();
    d.setAttribute("data-box", [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)].join(","));
  });
  document.body.setAttribute("data-viewport", innerWidth + "," + innerHeight);
}, 500);
</script>
)";

// Takes the page by value and returns the changed copy, so the caller's file stays as the program
// wrote it. The probe goes before the last "</body>", after the page's own content and scripts. A
// page without that tag makes insert throw std::out_of_range.
std::string with_probe(std::string page, std::string_view probe = PROBE) {
  const std::size_t body_end = page.rfind("</body>");
  page.insert(body_end, probe);
  return page;
}

// The counterpart of the tests below: an empty console or a pixel count means something only if a
// bad page gives a different result. Here the messages must arrive, and the chart's box must hold
// neither canvas nor series colour.
TEST(ReportBrowser, TheChecksSeeConsoleErrorsAndAnEmptyBox) {
  // A page that logs an error, throws and draws nothing: the same checks
  // as below must catch all three.
  TempDir dir;
  write_bytes(dir / "bad.html",
              "<!DOCTYPE html><html><body><div class=\"chart\" id=\"chart-0\" style=\"height:300px\"></div>"
              "<div class=\"legend\" id=\"chart-0-legend\"></div>"
              "<script>console.error(\"probe-error\"); notDefinedAnywhere();</script></body></html>");
  // The uncaught error ends only the script element it occurs in. The probe is an element of its
  // own, so it still runs and measures the empty chart.
  write_bytes(dir / "probe.html", with_probe(read_bytes(dir / "bad.html")));
  const BrowserRun dom = testing_support::dump_dom(dir / "probe.html", WIDTH, HEIGHT, {}, VIRTUAL_MS);
  ASSERT_EQ(dom.status, 0) << dom.err;
  std::string console;
  for (const std::string& line : dom.console) console += line + "\n";
  EXPECT_THAT(console, HasSubstr("probe-error")) << console;
  EXPECT_THAT(console, HasSubstr("notDefinedAnywhere")) << console;
  const std::vector<Chart> charts = charts_in(dom.out);
  ASSERT_EQ(charts.size(), 1u);
  EXPECT_EQ(charts[0].canvases, 0);
  // The picture is taken of the page without the probe. Its boxes still fit, since the probe only
  // sets attributes. No virtual time is needed because this page has no timers.
  const BrowserRun shot = testing_support::screenshot(dir / "bad.html", dir / "bad.png", WIDTH, HEIGHT);
  ASSERT_EQ(shot.status, 0) << shot.err;
  const PngImage image = decode_png(read_bytes(dir / "bad.png"));
  // Without this check a box of width 0 would also give 0 pixels below, and the count would prove
  // nothing.
  EXPECT_GT(charts[0].box.w, 0);
  EXPECT_EQ(pixels_near(image, charts[0].box, VELOCITY_COLOR), 0);
}

// Declared ahead because the dark mode check in the next test needs it; the definition stands
// after the triage probe.
std::map<std::string, std::string> probe_lines(const std::string& dom);

// Rows of one tag: `count` half-hourly readings up to `last`, velocity on
// axis X around `base`, and the other chosen keys.
std::vector<TrendRowFields> series(std::int64_t last, int count, double base,
                                   std::map<std::string, std::string> extra = {}) {
  std::vector<TrendRowFields> rows;
  for (int i = 0; i < count; ++i) {
    TrendRowFields r;
    // Counts back from the newest reading: the last row falls exactly on `last`, the first (count
    // - 1) half hours earlier. With 300 rows that is 299 x 1800 s, a little over 6 days.
    r.utc = last - std::int64_t{count - 1 - i} * 1800;
    char vel[32], acc[32], tmp[32];
    // A repeatable scatter instead of random numbers. It adds at most 0.1 x 12 / 13, about 0.092,
    // so values stay between `base` and base + 0.1, which the checks with a tolerance of 0.1 rely
    // on. For base 1.0 the first two rows read 1.000 and 1.015.
    std::snprintf(vel, sizeof vel, "%.3f", base + 0.1 * ((i * 7919) % 13) / 13.0);
    // The product is computed in int, which bounds `count`: up to 20506 rows it fits in 32 bits.
    // The longest series here has 19200 rows and reaches about 2.01 billion.
    std::snprintf(acc, sizeof acc, "%.3f", 0.1 + 0.02 * ((i * 104729) % 17) / 17.0);
    // A daily triangle of 48 half hours: 30.0 at row 0, up to 35.0 at row 24, and back down to
    // 30.2 at row 47.
    std::snprintf(tmp, sizeof tmp, "%.1f", 30 + 5 * ((i % 48) < 24 ? (i % 48) / 24.0 : (48 - i % 48) / 24.0));
    r.values = {{"VelRmsX", vel}, {"VelRmsY", "0.3"}, {"VelRmsZ", "0.2"}, {"VelRms3D", vel},
                {"HAccRms3D", acc}, {"Dev_Tmp", tmp}};
    // Applied last, so an entry in `extra` replaces a value set above if it names the same key.
    for (const auto& [k, v] : extra) r.values[k] = v;
    rows.push_back(r);
  }
  return rows;
}

TEST(ReportBrowser, PageFromSampleDataDrawsTheChartsInViewAndListsTagsWorstFirst) {
  TempDir dir;
  // The readings are dated from the real clock because staleness depends on the time of the run;
  // fixed dates would turn every tag stale.
  const auto now = static_cast<std::int64_t>(util::now_seconds());
  // The tag is also the file's name, so it has a backslash where markup would have a slash. It
  // holds each character that unescape restores, plus a literal "&amp;" that must come out
  // unchanged.
  const std::string markup_tag = "<b>&amp;<\\b>'q\"";
  const std::string japanese_tag = "\xE3\x83\x9D\xE3\x83\xB3\xE3\x83\x97\xE6\xA3\x9F-1";  // ポンプ棟-1
  std::vector<TrendRowFields> markup = series(now - 1200, 600, 5.0);
  // The ident is not part of a file name, so it can carry a real closing tag.
  for (TrendRowFields& r : markup) r.ident = "<b>&amp;</b>";
  write_bytes(dir / "trend" / (markup_tag + ".csv"), trend_file(markup_tag, markup));
  // 19200 half hours are 400 days, the one long history in this test. Its base of 1.0 also makes
  // it the tag in the best zone, expected last in the table.
  write_bytes(dir / "trend" / (japanese_tag + ".csv"), trend_file(japanese_tag, series(now - 600, 19200, 1.0)));
  write_bytes(dir / "trend" / "low-battery.csv",
              trend_file("low-battery", series(now - 900, 800, 3.0, {{"Vdd3V3", "2.71"}})));
  write_bytes(dir / "trend" / "stale-tag.csv", trend_file("stale-tag", series(now - 3 * 86400, 400, 2.0)));
  // The bytes FF and FE never occur in valid UTF-8, while the three bytes at the start are a valid
  // byte order mark. The damage therefore lies in the row, not in the header.
  write_bytes(dir / "trend" / "damaged.csv", "\xEF\xBB\xBFTag,MeasureTime\ndamaged,2024/01/02 \xFF\xFE\n");

  util::RunOptions options;
  // The program gets no arguments: it finds the trend folder in its working directory and writes
  // trend_report.html there. One damaged file must not stop it, so the status is still 0 and the
  // file is named on standard error.
  options.cwd = dir.path();
  const util::ProcessResult report = util::run_process(TRM_TREND_REPORT_BIN, {}, options);
  ASSERT_EQ(report.status, 0) << report.err;
  EXPECT_THAT(report.err, HasSubstr("damaged.csv")) << report.err;
  const fs::path page = dir / "trend_report.html";
  ASSERT_TRUE(fs::is_regular_file(page));

  write_bytes(dir / "probe.html", with_probe(read_bytes(page)));
  const BrowserRun dom = testing_support::dump_dom(dir / "probe.html", WIDTH, HEIGHT, {}, VIRTUAL_MS);
  ASSERT_EQ(dom.status, 0) << dom.err;
  // The message after << is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(dom.console.empty()) << dom.console.front();
  // The boxes are measured from the top of the page, which nothing on it
  // ties to the window's height; its width must be the screenshot's.
  EXPECT_THAT(dom.out, HasSubstr("data-viewport=\"" + std::to_string(WIDTH) + ","))
      << "the window is not as wide as asked for";

  // Unreadable, D, C, then the stale tag (a problem) above B and A.
  EXPECT_EQ(table_tags(dom.out),
            (std::vector<std::string>{"damaged", markup_tag, "low-battery", "stale-tag", japanese_tag}));
  // The ident already contains "&amp;", so its ampersand has to be escaped once more and appears
  // as "&amp;amp;". A single "&amp;" here would mean that the page had taken the ident for markup.
  EXPECT_THAT(dom.out, HasSubstr("<td class=\"ident\">&lt;b&gt;&amp;amp;&lt;/b&gt;</td>")) << "Ident not shown as text";
  EXPECT_THAT(dom.out, Not(HasSubstr("<b>&amp;"))) << "markup from a tag became an element";
  EXPECT_THAT(dom.out, HasSubstr("damaged.csv\": not valid UTF-8")) << "damaged file not named";
  EXPECT_THAT(dom.out, HasSubstr("<td class=\"warn\" data-v=\"1\">stale</td>"));
  EXPECT_THAT(dom.out, HasSubstr("<td class=\"warn\" data-v=\"1\">low supply (100 %, min 2.71 V)</td>"));

  const std::vector<Chart> charts = charts_in(dom.out);
  ASSERT_EQ(charts.size(), 4u) << "one chart per readable tag";

  const BrowserRun shot = testing_support::screenshot(page, dir / "report.png", WIDTH, HEIGHT, VIRTUAL_MS);
  ASSERT_EQ(shot.status, 0) << shot.err;
  EXPECT_TRUE(shot.console.empty()) << shot.console.front();
  const PngImage image = decode_png(read_bytes(dir / "report.png"));
  // The image must have one pixel for each CSS pixel of the window. At any other scale the boxes
  // from the DOM would point at the wrong part of the picture.
  ASSERT_EQ(image.width, WIDTH);
  ASSERT_EQ(image.height, HEIGHT);
  int seen = 0;
  for (const Chart& c : charts) {
    SCOPED_TRACE(c.id);
    // The size checks come before the test for the window's edge, so they hold for charts further
    // down too: a chart not yet drawn must already take up its room.
    ASSERT_GT(c.box.w, 300);
    ASSERT_GT(c.box.h, 500) << "three panels";
    if (c.box.y + c.box.h > HEIGHT) continue;  // below the window: drawn when it scrolls into view
    ++seen;
    EXPECT_GE(c.canvases, 3) << "no canvas";
    EXPECT_GE(pixels_near(image, c.box, VELOCITY_COLOR), 150) << "velocity series not drawn";
    EXPECT_GE(pixels_near(image, c.box, TEMPERATURE_COLOR), 150) << "temperature series not drawn";
  }
  EXPECT_GE(seen, 2) << "no chart within the window";

  // Dark mode, as the viewer's system sets it: dark page, light text, dark
  // zone colours.
  constexpr std::string_view DARK_PROBE = R"js(<script>
setTimeout(function () {
  var pre = document.createElement("pre");
  pre.id = "probe";
  pre.textContent = ["body=" + getComputedStyle(document.body).backgroundColor,
                     "text=" + getComputedStyle(document.body).color,
                     "zone=" + getComputedStyle(document.querySelector("td.zone-D")).backgroundColor].join("\n");
  document.body.appendChild(pre);
}, 300);
</script>
)js";
  write_bytes(dir / "dark.html", with_probe(read_bytes(page), DARK_PROBE));
  // The light run is the control: each comparison below must come out false there and true in the
  // dark run, so a page that is dark in both fails as well.
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    std::vector<std::string> flags;
    if (dark) flags.push_back("--force-dark-mode");
    const BrowserRun run = testing_support::dump_dom(dir / "dark.html", WIDTH, 1000, {}, VIRTUAL_MS, flags);
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<std::string, std::string> colors = probe_lines(run.out);
    auto brightness = [](const std::string& rgb) {
      // The -1 values stay when the text is not of the form rgb(r, g, b), as for a transparent
      // background. The sum is then -3, which fails the background checks in the light run and the
      // text check in the dark one.
      int r = -1, g = -1, b = -1;
      std::sscanf(rgb.c_str(), "rgb(%d, %d, %d)", &r, &g, &b);
      return r + g + b;
    };
    ASSERT_EQ(colors.size(), 3u) << run.out.substr(0, 300);
    EXPECT_EQ(brightness(colors["body"]) < 150, dark) << colors["body"];
    EXPECT_EQ(brightness(colors["text"]) > 400, dark) << colors["text"];
    EXPECT_EQ(brightness(colors["zone"]) < 300, dark) << colors["zone"];
  }

  // Keys without a velocity: no velocity panel, no zone bands, the same checks.
  const util::ProcessResult other =
      util::run_process(TRM_TREND_REPORT_BIN, {"--keys", "Dev_Tmp,AP_RSSI", "-o", "other.html"}, options);
  ASSERT_EQ(other.status, 0) << other.err;
  write_bytes(dir / "probe.html", with_probe(read_bytes(dir / "other.html")));
  const BrowserRun other_dom = testing_support::dump_dom(dir / "probe.html", WIDTH, HEIGHT, {}, VIRTUAL_MS);
  ASSERT_EQ(other_dom.status, 0) << other_dom.err;
  EXPECT_TRUE(other_dom.console.empty()) << other_dom.console.front();
  const std::vector<Chart> other_charts = charts_in(other_dom.out);
  ASSERT_EQ(other_charts.size(), 4u);
  // Two keys of different units make two panels, hence at least two canvases. Only the first chart
  // is checked, as those further down may not have been drawn yet.
  EXPECT_GE(other_charts[0].canvases, 2) << other_charts[0].id;
  // The pattern is the end of a panel title with its unit in brackets, so "mm/s" in a table
  // heading does not count.
  EXPECT_THAT(other_dom.out, Not(HasSubstr("mm/s)</div>"))) << "a velocity panel without velocity";
  EXPECT_THAT(other_dom.out, HasSubstr("Signal strength (dBm)</div>"));
}

// Drives the page as a person would, then writes what it saw as lines
// "name=value" into a <pre id="probe"> element.
constexpr std::string_view TRIAGE_PROBE = R"(<script>
(function () {
  var out = [];
  function put(k, v) { out.push(k + "=" + v); }
  function rows() { return Array.prototype.slice.call(document.querySelectorAll("#status tbody tr")); }
  function visible() { return rows().filter(function (tr) { return !tr.hidden; }).length; }
  function sections() {
    return Array.prototype.filter.call(document.querySelectorAll("section.tag"), function (s) { return !s.hidden; }).length;
  }
  function click(f) { document.querySelector("div.triage button[data-filter='" + f + "']").click(); }
  function rowOf(tag) {
    return rows().filter(function (tr) { return tr.cells[0].querySelector("a").textContent === tag; })[0];
  }
  put("rows", visible());
  put("order", rows().map(function (tr) { return tr.cells[0].textContent; }).join("|"));
  put("charts", document.querySelectorAll("div.chart").length);
  put("drawn at load", document.querySelectorAll("div.chart[data-drawn]").length);
  ["zone-D", "zone-C", "zone-B", "zone-A", "p0", "p1", "p2", "p3", "p4", "unreadable"].forEach(function (f) {
    click(f);
    put("filter " + f, visible());
    put("sections " + f, sections());
  });
  click("unreadable");
  put("filter off", visible());
  var search = document.getElementById("name-filter");
  search.value = " PUMP-00";
  search.dispatchEvent(new Event("input"));
  put("name filter", visible());
  search.value = "";
  search.dispatchEvent(new Event("input"));
  var heads = Array.prototype.slice.call(document.querySelectorAll("#status thead th"));
  var current = heads.map(function (th) { return th.textContent; }).indexOf("Current mm/s");
  heads[current].click();
  put("sorted down", rows().map(function (tr) { return tr.cells[current] ? tr.cells[current].getAttribute("data-v") : ""; }).join(","));
  heads[current].click();
  put("sorted up", rows().map(function (tr) { return tr.cells[current] ? tr.cells[current].getAttribute("data-v") : ""; }).join(","));
  heads[0].click();
  put("by name", rows().slice(0, 3).map(function (tr) { return tr.cells[0].textContent; }).join(","));
  // Every column sorts: after a click on its head its keys run from the
  // largest down (numbers as numbers), the empty ones last.
  var unsorted = [];
  heads.forEach(function (th, col) {
    if (th.getAttribute("aria-sort") !== "descending") th.click();
    var numeric = th.getAttribute("data-type") === "num";
    var keys = rows().map(function (tr) {
      var c = tr.cells[col];
      // The unreadable file's message spans the columns after its problems.
      if (!c || (tr.getAttribute("data-f") === "unreadable" && col > 2)) return null;
      var v = c.hasAttribute("data-v") ? c.getAttribute("data-v") : c.textContent;
      return v === "" ? null : numeric ? Number(v) : v;
    });
    var ok = true;
    for (var i = 1; i < keys.length; i++) {
      if (keys[i] === null) continue;
      if (keys[i - 1] === null || (numeric ? !(keys[i] <= keys[i - 1]) : keys[i].localeCompare(keys[i - 1]) > 0)) ok = false;
    }
    if (!ok) unsorted.push(th.textContent);
    put("first by " + th.textContent, rows()[0].cells[0].textContent);
  });
  put("columns", heads.length);
  put("unsorted columns", unsorted.join("|"));
  put("zone text", document.getElementById("zone").textContent);
  // The table scrolled inside its box: the head stays at the box's top.
  var box = document.querySelector("div.table-box"), head = document.querySelector("#status thead th");
  box.scrollTop = 2000;
  put("table scrolled", box.scrollTop > 500);
  put("head offset", Math.round(head.getBoundingClientRect().top - box.getBoundingClientRect().top - box.clientTop));
  box.scrollTop = 0;
  var fan = rowOf("Pump-001");
  var id = "chart-" + fan.getAttribute("data-i");
  put("fan time in table", fan.cells[9].textContent);
  put("fan newest in table", fan.cells[5].textContent);
  put("fan drawn before", document.getElementById(id).hasAttribute("data-drawn"));
  document.getElementById(id).scrollIntoView();
  setTimeout(function () {
    put("fan drawn after", document.getElementById(id).hasAttribute("data-drawn"));
    var graphs = window.trendReport.charts[id] || [];
    put("fan panels", graphs.length);
    if (graphs.length) {
      var g = graphs[0], n = g.numRows();
      put("fan labels", g.getLabels().join("|"));
      put("fan last value", g.getValue(n - 1, 1));
      put("fan last time", window.trendReport.timeText(g.getValue(n - 1, 0)));
      put("fan rows", n);
      put("fan bands", graphs.map(function (o) { return !!o.getOption("underlayCallback"); }).join(","));
      put("fan x labels", Array.prototype.map.call(document.querySelectorAll("#" + id + " .dygraph-axis-label-x"),
                                                   function (l) { return l.textContent; }).join("|"));
      // Wider and narrower windows: months, then day and time of day.
      var end = g.getValue(n - 1, 0);
      [["months", 200 * 86400000], ["hours", 86400000]].forEach(function (w) {
        g.updateOptions({dateWindow: [end - w[1], end]});
        put("fan x labels " + w[0], Array.prototype.map.call(g.graphDiv.querySelectorAll(".dygraph-axis-label-x"),
                                                            function (l) { return l.textContent; }).join("|"));
      });
    }
    var radio = rowOf("radio-0");
    var radioId = "chart-" + radio.getAttribute("data-i");
    window.trendReport.draw(document.getElementById(radioId));
    var v = window.trendReport.charts[radioId][0], nulls = 0;
    for (var i = 0; i < v.numRows(); i++) if (v.getValue(i, 1) === null) nulls++;
    put("radio gap rows", nulls);
    // A chart far out of view is taken down (the page does it when the
    // chart leaves a wide margin around the view), and drawn again.
    var fanDiv = document.getElementById(id);
    window.trendReport.release(fanDiv);
    put("released", !fanDiv.hasAttribute("data-drawn") && !window.trendReport.charts[id] &&
                    fanDiv.querySelectorAll("canvas").length === 0);
    window.trendReport.draw(fanDiv);
    put("drawn again", fanDiv.hasAttribute("data-drawn") && window.trendReport.charts[id].length === 3 &&
                       fanDiv.querySelectorAll("div.panel").length === 3);
    put("heap", performance.memory ? performance.memory.usedJSHeapSize : -1);
    // Printing draws every chart, keeps the zone colours and breaks no
    // chart across pages.
    window.dispatchEvent(new Event("beforeprint"));
    put("drawn for print", document.querySelectorAll("div.chart[data-drawn]").length);
    window.dispatchEvent(new Event("afterprint"));
    var print = {};
    Array.prototype.forEach.call(document.styleSheets, function (sheet) {
      Array.prototype.forEach.call(sheet.cssRules, function (rule) {
        if (!rule.media || rule.media.mediaText !== "print") return;
        Array.prototype.forEach.call(rule.cssRules, function (r) { print[r.selectorText] = r.style; });
      });
    });
    put("print colours", print["*"] ? print["*"].getPropertyValue("-webkit-print-color-adjust") : "");
    put("print chart break", print["section.tag"] ? print["section.tag"].getPropertyValue("break-inside") : "");
    put("print head", print["table.status thead th"] ? print["table.status thead th"].getPropertyValue("position") : "");
    var pre = document.createElement("pre");
    pre.id = "probe";
    pre.textContent = out.join("\n");
    document.body.appendChild(pre);
  }, 1000);
})();
</script>
)";

// Reads back what a probe wrote. The printed DOM also contains the probe's source, but the script
// builds the element through createElement, so the searched tag does not occur there. An empty map
// means that the element was not written.
std::map<std::string, std::string> probe_lines(const std::string& dom) {
  std::map<std::string, std::string> lines;
  const std::size_t start = dom.find("<pre id=\"probe\">");
  if (start == std::string::npos) return lines;
  // 16 is the length of the opening tag just found. The text is cut out before it is unescaped, so
  // a "</pre>" inside a value, printed as "&lt;/pre&gt;", does not end it early.
  const std::size_t body = start + 16;
  const std::string text = unescape(dom.substr(body, dom.find("</pre>", body) - body));
  for (const std::string& line : util::split_lines_basic(text)) {
    // Splits at the first equals sign, so a value may contain more of them: "a=b=c" gives "a" and
    // "b=c". A name written twice keeps its last value.
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) lines[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return lines;
}

// An empty part becomes NaN and keeps its place, so positions still match table rows: "6.0,,1.5"
// gives 6.0, NaN, 1.5.
std::vector<double> numbers_of(const std::string& list) {
  std::vector<double> out;
  for (std::string_view part : util::split_all(list, ",")) {
    out.push_back(part.empty() ? std::nan("") : std::atof(std::string(part).c_str()));
  }
  return out;
}

TEST(ReportBrowser, TriageOf300TagsFiltersSortsAndDrawsChartsAsTheyComeIntoView) {
  TempDir dir;
  const auto now = static_cast<std::int64_t>(util::now_seconds());
  const std::int64_t last = now - 600;
  auto write = [&](const std::string& tag, const std::vector<TrendRowFields>& rows) {
    write_bytes(dir / "trend" / (tag + ".csv"), trend_file(tag, rows));
  };
  // 280 pumps: every 25th in C, every other 10th in B, the rest in A.
  int zone_c = 0, zone_b = 0;
  for (int i = 0; i < 280; ++i) {
    char tag[32];
    std::snprintf(tag, sizeof tag, "Pump-%03d", i);
    // The comma operator counts the pump and then yields its base. The test for 25 comes first, so
    // Pump-050 is in C and not in B. That makes 12 pumps in C, 22 in B and 246 in A.
    const double base = i % 25 == 0 ? (++zone_c, 3.5) : i % 10 == 0 ? (++zone_b, 2.0) : 1.0;
    write(tag, series(last, 300, base));
  }
  for (int i = 1; i <= 5; ++i) write("fan-D-" + std::to_string(i), series(last, 300, 6.0));
  for (int i = 1; i <= 5; ++i) write("stale-" + std::to_string(i), series(now - 3 * 86400, 300, 1.0));
  for (int i = 0; i < 3; ++i) {
    std::vector<TrendRowFields> radio = series(last, 300, 1.0);
    // Every other reading gets the weak signal, so half of the rows carry it.
    for (std::size_t r = 0; r < radio.size(); r += 2) radio[r].values["AP_RSSI"] = "-90";
    if (i == 0) radio.erase(radio.begin() + 100, radio.begin() + 200);  // 50 hours without a reading
    write("radio-" + std::to_string(i), radio);
  }
  write("battery-1", series(last, 300, 1.0, {{"Vdd3V3", "2.7"}}));
  write("empty", {});
  std::vector<TrendRowFields> clock = series(last, 300, 1.0);
  // One reading dated about four years ahead, with a value far below the rest. If the page took it
  // for the newest, the smallest current value would be 0.1 and the check of the ascending sort
  // would fail.
  clock.push_back(series(now + 4 * 365 * 86400, 1, 0.1).front());
  write("clock-1", clock);
  std::vector<TrendRowFields> novalue = series(last, 300, 1.0);
  // Rows 240 to 299 are 60 half hours. Only the velocities are blanked; the rows and their other
  // values stay, so the tag is neither stale nor empty.
  for (std::size_t r = 240; r < novalue.size(); ++r) {  // the last 30 hours
    for (const char* key : {"VelRmsX", "VelRmsY", "VelRmsZ", "VelRms3D"}) novalue[r].values[key] = "";
  }
  write("novalue-1", novalue);
  write("<i>markup&amp;'\"", series(last, 300, 1.0));
  write("\xE3\x83\x9D\xE3\x83\xB3\xE3\x83\x97", series(last, 300, 1.0));
  write_bytes(dir / "trend" / "damaged.csv", "\xEF\xBB\xBFTag,MeasureTime\ndamaged,2024/01/02 \xFF\xFE\n");

  // The page is made in Tokyo and opened in New York.
  util::RunOptions options;
  options.cwd = dir.path();
  // This zone applies to the program alone; the browser is started with another one below. A time
  // formatted in the viewer's zone would then be off by 13 or 14 hours.
  options.env = {"TZ=Asia/Tokyo"};
  const util::ProcessResult report = util::run_process(TRM_TREND_REPORT_BIN, {}, options);
  ASSERT_EQ(report.status, 0) << report.err;
  EXPECT_THAT(report.out, HasSubstr("300 tags, 1 file not read"));
  write_bytes(dir / "probe.html", with_probe(read_bytes(dir / "trend_report.html"), TRIAGE_PROBE));
  const BrowserRun dom =
      testing_support::dump_dom(dir / "probe.html", 1280, 1000, {"TZ=America/New_York"}, VIRTUAL_MS);
  ASSERT_EQ(dom.status, 0) << dom.err;
  EXPECT_TRUE(dom.console.empty()) << dom.console.front();
  std::map<std::string, std::string> seen = probe_lines(dom.out);
  // The probe adds its element as the very last step, one second after load and within the virtual
  // time. If it throws on the way, there is no element and the map is empty.
  ASSERT_FALSE(seen.empty()) << "the probe did not finish";
  for (const auto& [k, v] : seen) {
    if (k.rfind("sorted", 0) != 0 && k != "order") std::printf("  %s=%s\n", k.c_str(), v.c_str());
  }

  EXPECT_EQ(seen["rows"], "300");
  // Worst first: the unreadable file, D, C, then the sensor problems above
  // zone B and A.
  std::vector<std::string> order;
  for (std::string_view name : util::split_all(seen["order"], "|")) order.emplace_back(name);
  ASSERT_EQ(order.size(), 300u);
  EXPECT_EQ(order[0], "damaged");
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)].rfind("fan-D-", 0), 0u) << order[i];
  // The sensor problems follow 1 damaged file, 5 tags in D and the 12 pumps in C, so they take
  // positions 18 to 29. They are sorted here because their order among themselves is not part of
  // the check.
  std::vector<std::string> problems(order.begin() + 6 + zone_c, order.begin() + 6 + zone_c + 12);
  std::sort(problems.begin(), problems.end());
  EXPECT_EQ(problems, (std::vector<std::string>{"battery-1", "clock-1", "empty", "novalue-1", "radio-0", "radio-1",
                                                "radio-2", "stale-1", "stale-2", "stale-3", "stale-4", "stale-5"}));
  EXPECT_EQ(order[static_cast<std::size_t>(6 + zone_c + 12)], "Pump-010") << "zone B after the problems";
  EXPECT_EQ(seen["charts"], "298") << "one chart per tag with readings";
  EXPECT_LT(std::atoi(seen["drawn at load"].c_str()), 10) << "charts out of view drawn at load";
  // Each filter shows its tags in the table and their charts below it.
  const std::vector<std::pair<std::string, int>> filters = {
      {"zone-D", 5},  {"zone-C", zone_c}, {"zone-B", zone_b},
      {"zone-A", 258},  // the pumps in A and 12 other tags
      {"p0", 6},      {"p1", 2},          {"p2", 1},         {"p3", 3}, {"p4", 1}, {"unreadable", 1},
  };
  for (const auto& [filter, count] : filters) {
    EXPECT_EQ(seen["filter " + filter], std::to_string(count)) << filter;
  }
  EXPECT_EQ(seen["sections zone-D"], "5");
  EXPECT_EQ(seen["sections p0"], "6") << "the empty file has no chart, but a section";
  // The probe clicks "unreadable" twice in a row, once in its loop and once after it. The second
  // click on an active filter must switch it off.
  EXPECT_EQ(seen["filter off"], "300");
  // The probe types " PUMP-00", so the filter has to ignore both the leading blank and the case.
  EXPECT_EQ(seen["name filter"], "10") << "Pump-000 to Pump-009";

  // Sorted by the current value, down and up; rows without one last.
  const std::vector<double> down = numbers_of(seen["sorted down"]), up = numbers_of(seen["sorted up"]);
  ASSERT_EQ(down.size(), 300u);
  ASSERT_EQ(up.size(), 300u);
  EXPECT_NEAR(down.front(), 6.0, 0.1);
  EXPECT_NEAR(up.front(), 1.0, 0.1);
  for (std::size_t i = 1; i < 300; ++i) {
    // Once a row has no value, the last one must have none either. A value directly after an empty
    // one fails too, in the comparisons below, since any comparison with NaN is false.
    if (std::isnan(down[i])) {
      EXPECT_TRUE(std::isnan(down[299])) << "a row without value amid the values";
      continue;
    }
    EXPECT_LE(down[i], down[i - 1]) << i;
    if (!std::isnan(up[i])) {
      EXPECT_GE(up[i], up[i - 1]) << i;
    }
  }
  EXPECT_EQ(seen["columns"], "15");
  EXPECT_EQ(seen["unsorted columns"], "") << "columns that a click on their head did not sort";
  EXPECT_EQ(seen["first by Zone"].rfind("fan-D-", 0), 0u) << seen["first by Zone"];
  EXPECT_EQ(seen["first by Ago"].rfind("stale-", 0), 0u) << seen["first by Ago"];
  EXPECT_EQ(seen["first by Problems"], "damaged");
  EXPECT_EQ(seen["by name"], "\xE3\x83\x9D\xE3\x83\xB3\xE3\x83\x97,stale-5,stale-4") << "descending by name first";

  // One stated zone: the table's time of a reading is the chart's. The
  // chart of a pump far down the page is drawn when it comes into view.
  EXPECT_THAT(seen["zone text"], HasSubstr("(JST, now UTC+09:00)"));
  // The "fan" in these names is the row of Pump-001, not one of the fan-D tags. Its chart is far
  // down the page when the probe scrolls to it.
  EXPECT_EQ(seen["fan drawn before"], "false");
  EXPECT_EQ(seen["fan drawn after"], "true") << "the chart was not drawn when it came into view";
  EXPECT_EQ(seen["fan panels"], "3");
  EXPECT_EQ(seen["fan labels"], "Time|VelRms3D (mm/s)");
  EXPECT_NEAR(std::atof(seen["fan last value"].c_str()), 1.0, 0.1);
  // The chart holds the full value and the table shows two decimals, so the chart's is rounded
  // first. The newest row of this series is 1.000 and the one before it 1.085, so a page that
  // missed the last reading would be noticed.
  EXPECT_EQ(util::printf_text("%.2f", std::atof(seen["fan last value"].c_str())), seen["fan newest in table"])
      << "the chart's last point is not the table's newest reading";
  EXPECT_EQ(seen["fan rows"], "300") << "the last 7 days in full";
  // Whole dates under the axis (the 6 days shown are labelled by day).
  std::vector<std::string> labels;
  for (std::string_view l : util::split_all(seen["fan x labels"], "|")) labels.emplace_back(l);
  EXPECT_GE(labels.size(), 6u) << seen["fan x labels"];  // three panels, each with its dates
  for (const std::string& l : labels) {
    EXPECT_TRUE(std::regex_match(l, std::regex("[0-9]{4}/[0-9]{2}/[0-9]{2}"))) << "'" << l << "'";
  }
  // The probe narrows the first panel to 200 days and then to one day. The labels must change form
  // with the window: year and month, then date with time of day.
  for (const auto& [window, form] : std::vector<std::pair<std::string, std::string>>{
           {"months", "[0-9]{4}/[0-9]{2}"}, {"hours", "[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}"}}) {
    std::vector<std::string> shown;
    for (std::string_view l : util::split_all(seen["fan x labels " + window], "|")) shown.emplace_back(l);
    EXPECT_GE(shown.size(), 2u) << window << ": " << seen["fan x labels " + window];
    for (const std::string& l : shown) EXPECT_TRUE(std::regex_match(l, std::regex(form))) << window << " '" << l << "'";
  }
  ASSERT_GE(seen["fan time in table"].size(), 16u);
  // The chart's time ends at the minute, so the table's is cut to "YYYY/MM/DD HH:MM", 16
  // characters. The next check ties the table's full text to the time that was written into the
  // file.
  EXPECT_EQ(seen["fan last time"], seen["fan time in table"].substr(0, 16));
  EXPECT_EQ(seen["fan time in table"], util::format_at_offset(last, 9 * 3600, "%Y/%m/%d %H:%M:%S"));
  // The gap adds one row with an empty value, which interrupts the line instead of joining the
  // readings on both sides.
  EXPECT_EQ(seen["radio gap rows"], "1") << "the 50 hours without a reading do not break the line";
  EXPECT_EQ(seen["fan bands"], "true,false,false") << "zone bands behind a panel other than velocity r.m.s.";
  // The offset of the head says something only if the table really moved, so the scrolling is
  // checked first.
  EXPECT_EQ(seen["table scrolled"], "true");
  EXPECT_EQ(seen["head offset"], "0") << "the table's head scrolled away";
  EXPECT_EQ(seen["drawn for print"], "298") << "a chart missing from the printout";
  EXPECT_EQ(seen["print colours"], "exact");
  EXPECT_EQ(seen["print chart break"], "avoid");
  // The print rules are read from the style sheets, not from a printed page: the head that sticks
  // on the screen is to be an ordinary row on paper.
  EXPECT_EQ(seen["print head"], "static");
  EXPECT_EQ(seen["released"], "true");
  EXPECT_EQ(seen["drawn again"], "true");

  // On a phone 400 px wide (the page in a frame of that width; headless
  // chromium makes no window narrower than 500 px): tag, zone and problems
  // first and on the screen, the tag names not broken into pieces of a few
  // letters.
  constexpr std::string_view PHONE = R"js(<!DOCTYPE html>
<html><body style="margin:0"><iframe id="f" src="trend_report.html" style="width:400px;height:800px;border:0"></iframe>
<script>
document.getElementById("f").addEventListener("load", function () {
  setTimeout(function () {
    var w = document.getElementById("f").contentWindow, d = w.document;
    var row = d.querySelector("#status tbody tr:nth-child(20)");
    var box = function (c) { var r = c.getBoundingClientRect(); return Math.round(r.left) + "," + Math.round(r.right); };
    var pre = document.createElement("pre");
    pre.id = "probe";
    pre.textContent = ["width=" + w.innerWidth, "tag=" + box(row.cells[0]), "zone=" + box(row.cells[1]),
                       "problems=" + box(row.cells[2]), "first=" + d.querySelector("#status thead th").textContent].join("\n");
    document.body.appendChild(pre);
  }, 300);
});
</script></body></html>
)js";
  write_bytes(dir / "phone.html", std::string(PHONE));
  const BrowserRun phone =
      testing_support::dump_dom(dir / "phone.html", 1280, 1000, {}, VIRTUAL_MS, {"--allow-file-access-from-files"});
  ASSERT_EQ(phone.status, 0) << phone.err;
  EXPECT_TRUE(phone.console.empty()) << phone.console.front();
  std::map<std::string, std::string> small = probe_lines(phone.out);
  EXPECT_EQ(small["width"], "400");
  EXPECT_EQ(small["first"], "Tag");
  int left = 0, right = 0;
  // The edges are relative to the frame, so they compare directly with its width of 400. The probe
  // measures the 20th row, which lies among the tags with sensor problems, so the problems cell
  // has text in it.
  std::sscanf(small["tag"].c_str(), "%d,%d", &left, &right);
  EXPECT_GE(right - left, 100) << "tag names wrap: " << small["tag"];
  for (const char* column : {"zone", "problems"}) {
    std::sscanf(small[column].c_str(), "%d,%d", &left, &right);
    EXPECT_LE(right, 400) << column << " not on the screen: " << small[column];
  }
}

}  // namespace
