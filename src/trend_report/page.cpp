/*
 * Builds one self-contained HTML page as a string from the judged tags and the page settings. The
 * parts are appended to that string in page order: head with styles and chart library,
 * explanations, problems, filter buttons, status table, a section per tag with its chart data as
 * JSON, and last the script that brings it to life. A tag's index in the list ties its row,
 * section and chart together, and the filter words on the buttons must equal those on the rows.
 * The C++ side and the embedded script therefore share names, column order and panel order, and
 * change together.
 */
#include "trend_report/page.hpp"

#include <array>
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>

#include "trend_report/page_assets.hpp"
#include "util/json_text.hpp"
#include "util/printf_text.hpp"
#include "util/text.hpp"
#include "util/time_util.hpp"

namespace trend_report {

namespace {

// The page's own look; no font is loaded, the system's sans-serif serves.
constexpr std::string_view PAGE_CSS = R"css(
:root{color-scheme:light dark}
body{font-family:sans-serif;margin:1em 2em;color:#222;background:#fff}
h1{font-size:1.5em;margin:.2em 0}
h2{font-size:1.15em;margin:1.4em 0 .2em}
a{color:#1f4e9a}
p.about,p.meta,details.about{color:#555;margin:.2em 0 .6em}
details.about li{margin:.2em 0}
ul.problems{color:#a40000;font-weight:bold}
div.triage{display:flex;flex-wrap:wrap;gap:.4em;align-items:center;margin:.6em 0}
div.triage button{font:inherit;font-size:.9em;padding:.25em .7em;border:1px solid #999;border-radius:1em;background:#f4f4f4;color:inherit;cursor:pointer}
div.triage button b{margin-left:.3em}
div.triage button.on{outline:3px solid #1f4e9a;outline-offset:1px}
div.triage button:disabled{opacity:.45;cursor:default}
div.triage input{font:inherit;font-size:.9em;padding:.25em .5em;min-width:12em}
span.shown{color:#555;font-size:.9em}
div.table-box{max-height:75vh;overflow:auto;border:1px solid #bbb}
table.status{border-collapse:separate;border-spacing:0;font-size:.9em}
table.status th,table.status td{border-right:1px solid #ccc;border-bottom:1px solid #ccc;padding:.25em .6em;text-align:left}
table.status thead th{position:sticky;top:0;z-index:2;background:#eee;cursor:pointer;white-space:nowrap;user-select:none}
table.status thead th[aria-sort=ascending]::after{content:" \25B2"}
table.status thead th[aria-sort=descending]::after{content:" \25BC"}
table.status tr[hidden]{display:none}
td.num,td.time,td.zone,td.axis,td.cls{white-space:nowrap}
td.tag{min-width:9em;max-width:22em;overflow-wrap:anywhere}
td.tag small{display:block;color:#666}
td.ident{overflow-wrap:anywhere}
table.status td.num{text-align:right}
table.status td.zone{text-align:center;font-weight:bold}
.zone-A,div.triage button.zone-A{background:#c8ebd0}.zone-B,div.triage button.zone-B{background:#fff3b0}
.zone-C,div.triage button.zone-C{background:#ffd29e}.zone-D,div.triage button.zone-D{background:#f7a8a8}
td.warn{color:#a40000;font-weight:bold}
td.error{color:#a40000}
div.chart{width:100%;max-width:1200px}
div.panel-title{font-size:.85em;font-weight:bold;margin:.5em 0 0}
div.graph{height:170px}div.graph.tall{height:240px}
div.legend{font-size:.8em;min-height:1.3em}
p.nodata{color:#555}
.dygraph-legend{background:transparent}
@media (prefers-color-scheme:dark){
body{color:#ddd;background:#15171b}
a{color:#8ab4f8}
p.about,p.meta,details.about,span.shown,td.tag small,p.nodata{color:#aaa}
div.triage button{background:#2a2d33;border-color:#555}
div.triage button.on{outline-color:#8ab4f8}
div.table-box{border-color:#444}
table.status th,table.status td{border-color:#3a3d44}
table.status thead th{background:#2a2d33}
.zone-A,div.triage button.zone-A{background:#1f5130}.zone-B,div.triage button.zone-B{background:#5c5210}
.zone-C,div.triage button.zone-C{background:#6b3f0c}.zone-D,div.triage button.zone-D{background:#7a1f1f}
td.warn,td.error,ul.problems{color:#ff8a80}
.dygraph-axis-label,.dygraph-label{color:#ccc}
}
@media (max-width:600px){
body{margin:.5em}
table.status{font-size:.82em}
div.graph{height:150px}div.graph.tall{height:200px}
}
@media print{
*{-webkit-print-color-adjust:exact;print-color-adjust:exact}
div.triage{display:none}
div.table-box{max-height:none;overflow:visible;border:0}
table.status thead th{position:static}
section.tag{break-inside:avoid;page-break-inside:avoid}
div.panel{break-inside:avoid}
}
)css";

// The page's behaviour: the filters and sorting of the table, and the
// charts, each drawn from its own data element when it comes into view and
// taken down when it is far out of it.
constexpr std::string_view PAGE_JS = R"js(
(function () {
  "use strict";
  var report = TREND_REPORT;
  var colors = ["#1f4e9a", "#b03a2e", "#2e7d32", "#6a1b9a", "#00838f", "#5d4037", "#c2185b", "#455a64"];
  var bandColors = ["rgba(46,160,67,0.18)", "rgba(230,200,0,0.22)", "rgba(255,140,0,0.24)", "rgba(220,40,40,0.22)"];
  var dark = window.matchMedia && window.matchMedia("(prefers-color-scheme: dark)").matches;

  // The table: a filter button, the name filter and sorting by any column.
  var table = document.getElementById("status");
  var body = table.tBodies[0];
  var rows = Array.prototype.slice.call(body.rows);
  var shown = document.getElementById("shown");
  var filter = "", name = "";
  function apply() {
    var count = 0;
    rows.forEach(function (tr) {
      var ok = (!filter || (" " + tr.getAttribute("data-f") + " ").indexOf(" " + filter + " ") >= 0) &&
               (!name || tr.getAttribute("data-name").indexOf(name) >= 0);
      tr.hidden = !ok;
      var section = document.getElementById("tag-" + tr.getAttribute("data-i"));
      if (section) section.hidden = !ok;
      if (ok) count++;
    });
    shown.textContent = count + " of " + rows.length + " shown";
  }
  var buttons = Array.prototype.slice.call(document.querySelectorAll("div.triage button"));
  buttons.forEach(function (b) {
    b.addEventListener("click", function () {
      var f = b.getAttribute("data-filter");
      filter = filter === f ? "" : f;
      buttons.forEach(function (o) {
        var on = o.getAttribute("data-filter") === filter;
        o.classList.toggle("on", on);
        o.setAttribute("aria-pressed", on ? "true" : "false");
      });
      apply();
    });
  });
  var search = document.getElementById("name-filter");
  search.addEventListener("input", function () { name = search.value.trim().toLowerCase(); apply(); });
  var heads = Array.prototype.slice.call(table.tHead.rows[0].cells);
  heads.forEach(function (th, col) {
    th.addEventListener("click", function () {
      var down = th.getAttribute("aria-sort") !== "descending";
      heads.forEach(function (o) { o.removeAttribute("aria-sort"); });
      th.setAttribute("aria-sort", down ? "descending" : "ascending");
      var numeric = th.getAttribute("data-type") === "num";
      var keyed = rows.map(function (tr, i) {
        var cell = tr.cells[col];
        var v = cell ? (cell.hasAttribute("data-v") ? cell.getAttribute("data-v") : cell.textContent) : "";
        if (numeric) v = v === "" || isNaN(Number(v)) ? null : Number(v);
        return {tr: tr, v: v, i: Number(tr.getAttribute("data-i"))};
      });
      keyed.sort(function (a, b) {
        if (a.v === b.v) return a.i - b.i;
        if (a.v === null || a.v === "") return 1;
        if (b.v === null || b.v === "") return -1;
        var c = numeric ? a.v - b.v : String(a.v).localeCompare(String(b.v));
        return down ? -c : c;
      });
      var fragment = document.createDocumentFragment();
      rows = keyed.map(function (k) { fragment.appendChild(k.tr); return k.tr; });
      body.appendChild(fragment);
    });
  });

  // Times are the page's wall-clock times, drawn as UTC so that every
  // viewer sees the zone the page states.
  function pad(n) { return (n < 10 ? "0" : "") + n; }
  function dayText(d) { return d.getUTCFullYear() + "/" + pad(d.getUTCMonth() + 1) + "/" + pad(d.getUTCDate()); }
  function clockText(d) { return pad(d.getUTCHours()) + ":" + pad(d.getUTCMinutes()); }
  function timeText(ms) { var d = new Date(ms); return dayText(d) + " " + clockText(d); }
  function axisText(d, granularity, opts, g) {
    var range = g.xAxisRange(), span = range[1] - range[0];
    if (span > 120 * 86400000) return d.getUTCFullYear() + "/" + pad(d.getUTCMonth() + 1);
    if (span > 3 * 86400000) return dayText(d);
    return pad(d.getUTCMonth() + 1) + "/" + pad(d.getUTCDate()) + " " + clockText(d);
  }

  var charts = {};
  function panelRows(p) {
    var rows = new Array(p.dt.length), t = p.t0;
    for (var i = 0; i < p.dt.length; i++) {
      t += p.dt[i];
      var row = [new Date(t * 1000)];
      for (var k = 0; k < p.v.length; k++) row.push(p.v[k][i]);
      rows[i] = row;
    }
    return rows;
  }
  function draw(div) {
    if (charts[div.id]) return;
    var data = JSON.parse(document.getElementById(div.id + "-data").textContent);
    var graphs = [];
    var syncing = false;
    function sync(g) {
      if (syncing) return;
      syncing = true;
      var range = g.xAxisRange();
      graphs.forEach(function (o) { if (o !== g) o.updateOptions({dateWindow: range}); });
      syncing = false;
    }
    report.panels.forEach(function (panel, p) {
      var box = document.createElement("div");
      box.className = "panel";
      var title = document.createElement("div");
      title.className = "panel-title";
      title.textContent = panel.title + (panel.unit ? " (" + panel.unit + ")" : "");
      var graph = document.createElement("div");
      graph.className = panel.bands ? "graph tall" : "graph";
      var legend = document.createElement("div");
      legend.className = "legend";
      box.appendChild(title);
      box.appendChild(graph);
      box.appendChild(legend);
      div.appendChild(box);
      var rows = panelRows(data.p[p]);
      var vmax = 0;
      rows.forEach(function (r) { for (var k = 1; k < r.length; k++) if (r[k] !== null && r[k] > vmax) vmax = r[k]; });
      var options = {
        labels: ["Time"].concat(panel.keys.map(function (k) { return panel.unit ? k + " (" + panel.unit + ")" : k; })),
        colors: panel.colors.map(function (c) { return colors[c % colors.length]; }),
        labelsUTC: true,
        connectSeparatedPoints: false,
        drawGapEdgePoints: true,
        drawPoints: rows.length < 100,
        pointSize: 2,
        legend: "always",
        labelsDiv: legend,
        labelsSeparateLines: false,
        animatedZooms: false,
        ylabel: panel.unit,
        axisLineColor: dark ? "#888" : "#444",
        gridLineColor: dark ? "#3a3d44" : "#ddd",
        axes: {x: {axisLabelFormatter: axisText, valueFormatter: timeText, axisLabelWidth: 90, pixelsPerLabel: 100},
               y: {axisLabelWidth: 55}},
        drawCallback: function (g, initial) { if (!initial) sync(g); }
      };
      if (panel.bands) {
        var limits = data.lim;
        options.valueRange = [0, Math.max(vmax * 1.1, limits[2] * 1.15)];
        options.underlayCallback = function (ctx, area, g) {
          var range = g.yAxisRange(0);
          var bounds = [0, limits[0], limits[1], limits[2], Infinity];
          ctx.font = "bold 12px sans-serif";
          for (var z = 0; z < 4; z++) {
            var low = Math.max(bounds[z], range[0]);
            var high = Math.min(bounds[z + 1], range[1]);
            if (high <= low) continue;
            var top = g.toDomYCoord(high, 0);
            var bottom = g.toDomYCoord(low, 0);
            ctx.fillStyle = bandColors[z];
            ctx.fillRect(area.x, top, area.w, bottom - top);
            if (bottom - top > 14) {
              ctx.fillStyle = dark ? "rgba(255,255,255,0.6)" : "rgba(0,0,0,0.45)";
              ctx.fillText("ABCD".charAt(z), area.x + area.w - 14, bottom - 4);
            }
          }
        };
      }
      graphs.push(new Dygraph(graph, rows, options));
    });
    charts[div.id] = graphs;
    div.setAttribute("data-drawn", "true");
  }
  // A chart far out of view is taken down again, so that scrolling through
  // hundreds of tags keeps only those near the view in memory.
  function release(div) {
    var graphs = charts[div.id];
    if (!graphs) return;
    graphs.forEach(function (g) { g.destroy(); });
    delete charts[div.id];
    div.textContent = "";
    div.removeAttribute("data-drawn");
  }
  var divs = Array.prototype.slice.call(document.querySelectorAll("div.chart"));
  var printing = false;
  if ("IntersectionObserver" in window) {
    var near = new IntersectionObserver(function (entries) {
      entries.forEach(function (e) {
        if (e.isIntersecting) { near.unobserve(e.target); draw(e.target); }
      });
    }, {rootMargin: "400px 0px"});
    var far = new IntersectionObserver(function (entries) {
      entries.forEach(function (e) {
        if (e.isIntersecting || printing || !charts[e.target.id]) return;
        release(e.target);
        near.observe(e.target);
      });
    }, {rootMargin: "3000px 0px"});
    // The charts in view at load are drawn at once, so that the first
    // picture of the page has them; the observers take the rest.
    divs.forEach(function (d) {
      var box = d.getBoundingClientRect();
      if (box.bottom > -400 && box.top < window.innerHeight + 400) draw(d); else near.observe(d);
      far.observe(d);
    });
  } else {
    divs.forEach(draw);
  }
  // A printout shows every chart.
  window.addEventListener("beforeprint", function () { printing = true; divs.forEach(draw); });
  window.addEventListener("afterprint", function () { printing = false; });
  window.trendReport = {charts: charts, draw: draw, release: release, timeText: timeText};
})();
)js";

// Covers both kinds of quotes, so the result can stand in element text as well as in a quoted
// attribute. Other bytes pass unchanged, which keeps UTF-8 sequences whole.
void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
}

// A JSON string that may stand inside a script element: "<" and ">" as
// \u escapes, so that no text can end the element.
void append_script_string(std::string& out, std::string_view text) {
  std::string json;
  util::append_json_string(json, text);
  for (char c : json) {
    if (c == '<' || c == '>') {
      util::append_u_escape(out, static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
}

// JSON has no NaN or infinity, so these become null. The page script passes null on to the chart
// as a missing value and skips it when it looks for the largest value.
void append_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[32];
  // Without a precision to_chars writes the shortest text that reads back as the same double, with
  // a point in any locale. That is at most 24 characters, so the buffer holds it; no terminator is
  // written, hence the end pointer.
  auto result = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, result.ptr);
}

// Serves as the sort key of table cells. A value that is not finite gives "null", which the sort
// script cannot read as a number and so places last in both directions.
std::string number_text(double value) {
  std::string out;
  append_number(out, value);
  return out;
}

std::string limit_text(double value) { return util::printf_text("%.1f", value); }

// The script finds a chart's data by adding "-data" to this id, as report_page does when it writes
// the data element.
std::string chart_id(std::size_t index) { return "chart-" + std::to_string(index); }

// Changes A to Z only; the bytes of multi-byte UTF-8 characters lie outside that range and stay as
// they are.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Filter names of the page: a zone or a problem.
constexpr std::array<std::pair<Problem, std::string_view>, 5> PROBLEM_NAMES = {{
    {Problem::Stale, "stale"},
    {Problem::NoValue, "no value"},
    {Problem::LowSupply, "low supply"},
    {Problem::WeakSignal, "weak signal"},
    {Problem::ClockAhead, "clock ahead"},
}};

// A number instead of the name, because a row's filter words are separated by blanks and names
// such as "low supply" contain one. The script searches with a blank on both sides, so "p1" would
// not be found in "p10".
std::string problem_filter(Problem p) { return "p" + std::to_string(static_cast<int>(p)); }

// A problem that is not in PROBLEM_NAMES gets an empty name here and no button in the filter bar,
// so a new one needs an entry there.
std::string_view problem_name(Problem p) {
  for (const auto& [problem, name] : PROBLEM_NAMES) {
    if (problem == p) return name;
  }
  return "";
}

// The axis is the last character of the key: "VelRmsX" gives "X". The vector sum is handled first,
// since its last character alone would not name it. The key must not be empty, or substr throws.
std::string axis_text(const VelocityLevel& level) {
  if (level.key == VECTOR_SUM_KEY) return "3D";
  return std::string(level.key.substr(level.key.size() - 1));
}

// Local wall-clock offsets, remembered per hour: zone rules change on
// whole hours or halves, far apart.
class WallClock {
 public:
  // Turns UTC seconds into local wall-clock seconds. The offset is looked up once for a slot of
  // 1800 seconds and reused while the following times stay in it, which suits rows in time order.
  std::int64_t wall(std::int64_t utc) {
    // Rounds down for times before 1970 too: -1 gives slot -1 and -1801 gives slot -2. Plain
    // division would put -1 into slot 0, together with the first half hour after the epoch.
    const std::int64_t hour = utc >= 0 ? utc / 1800 : (utc - 1799) / 1800;
    if (hour != hour_) {
      hour_ = hour;
      // Asked for the start of the slot, not for the time itself, so the result does not depend on
      // which time of the slot came first.
      offset_ = util::local_offset_at(hour * 1800);
    }
    return utc + offset_;
  }

 private:
  // No 64-bit time divided by 1800 comes near this value, so the first call is sure to look up the
  // offset.
  std::int64_t hour_ = INT64_MIN;
  long offset_ = 0;
};

// Writes the times as a start and the differences between neighbours, which the script adds up
// again. UTC times 1000, 1010 and 1025 at an offset of 3600 give t0 4600 and dt 0, 10, 15. The
// script reads one value per time from each column, so the columns must be as long as the times.
void append_panel_data(std::string& out, const TagStatus::PanelRows& rows, WallClock& clock) {
  out += "{\"t0\":";
  std::int64_t previous = rows.times.empty() ? 0 : clock.wall(rows.times.front());
  out += std::to_string(previous);
  out += ",\"dt\":[";
  for (std::size_t i = 0; i < rows.times.size(); ++i) {
    // Converted row by row, because the offset can change between two rows. When clocks go back an
    // hour, a step of 10 seconds becomes -3590, and the sum still lands on the right wall-clock
    // time.
    const std::int64_t t = clock.wall(rows.times[i]);
    if (i) out += ',';
    out += std::to_string(i == 0 ? 0 : t - previous);
    previous = t;
  }
  out += "],\"v\":[";
  for (std::size_t k = 0; k < rows.columns.size(); ++k) {
    if (k) out += ',';
    out += '[';
    for (std::size_t r = 0; r < rows.columns[k].size(); ++r) {
      if (r) out += ',';
      append_number(out, rows.columns[k][r]);
    }
    out += ']';
  }
  out += "]}";
}

// With `keyed` the sort key is written even when it is empty, and the script then sorts the cell
// last. Without it the script sorts by the text shown. The class goes out unescaped, so it must be
// a fixed word of this program.
void cell(std::string& out, std::string_view css_class, std::string_view text, std::string_view sort_key = {},
          bool keyed = false) {
  out += "<td";
  if (!css_class.empty()) {
    out += " class=\"";
    out += css_class;
    out += '"';
  }
  if (keyed) {
    out += " data-v=\"";
    append_escaped(out, sort_key);
    out += '"';
  }
  out += '>';
  append_escaped(out, text);
  out += "</td>";
}

// The text is rounded for reading while the key keeps the full value: 2.804 shows as "2.80" but
// sorts after 2.801. Without a value both are empty.
void number_cell(std::string& out, const std::optional<double>& value, const std::string& text) {
  cell(out, "num", value ? text : "", value ? number_text(*value) : "", true);
}

// The same text goes into the table cell and into the line above the chart, so the two agree.
std::string problems_text(const TagStatus& tag) {
  std::string text;
  for (Problem p : tag.problems()) {
    if (!text.empty()) text += ", ";
    text += problem_name(p);
    if (p == Problem::LowSupply) {
      // The share is read without a check: it relies on problems() listing low supply only for a
      // tag whose share is set. It is a fraction, so 0.25 shows as "25 %". The weak signal branch
      // below depends on its share in the same way.
      text += util::printf_text(" (%.0f %%, min %.2f V)", *tag.supply_share * 100, tag.min_supply.value_or(0));
    } else if (p == Problem::WeakSignal) {
      text += util::printf_text(" (%.0f %%, min %.0f dBm)", *tag.signal_share * 100, tag.min_signal.value_or(0));
    } else if (p == Problem::ClockAhead) {
      text += " (" + std::to_string(tag.future_rows) + (tag.future_rows == 1 ? " row" : " rows") + " left out)";
    }
  }
  return text;
}

// Gives the words the filter buttons look for, separated by single blanks, for example "zone-C p1
// p3". A tag without a zone has just its problems, and one with neither has an empty list that
// only the "All" button shows.
std::string filters_of(const TagStatus& tag) {
  // An unreadable tag carries this one word. append_triage counts it the same way, so the number
  // on a button equals the rows it shows.
  if (!tag.error.empty()) return "unreadable";
  std::string f = tag.zone == Zone::None ? "" : "zone-" + std::string(zone_name(tag.zone));
  for (Problem p : tag.problems()) f += (f.empty() ? "" : " ") + problem_filter(p);
  return f;
}

std::string shown_name(const TagStatus& tag) {
  return tag.tag_class.display_name.empty() ? tag.tag : tag.tag_class.display_name;
}

// The link leads to the section that report_page writes with the same index. The sort key is the
// name shown, in lower case, so that "pump" and "Pump" sort together; the tag itself appears below
// when a display name hides it.
void append_tag_cell(std::string& out, const TagStatus& tag, std::size_t index) {
  out += "<td class=\"tag\" data-v=\"";
  append_escaped(out, lower_ascii(shown_name(tag)));
  out += "\"><a href=\"#tag-" + std::to_string(index) + "\">";
  append_escaped(out, shown_name(tag));
  out += "</a>";
  if (!tag.tag_class.display_name.empty()) {
    out += "<small>";
    append_escaped(out, tag.tag);
    out += "</small>";
  }
  out += "</td>";
}

// Must equal the number of fixed headings in append_table, Ident after the chosen keys included.
// The error row of append_status_row computes its span from it.
constexpr std::size_t FIXED_COLUMNS = 12;  // every column but the chosen keys

// Writes the cells in the order of the headings in append_table. The script sorts by column
// position, so a column added, moved or removed here must change there as well.
void append_status_row(std::string& out, const TagStatus& tag, std::size_t index, const PageSettings& settings) {
  out += "<tr data-i=\"" + std::to_string(index) + "\" data-f=\"" + filters_of(tag) + "\" data-name=\"";
  // The name filter searches tag and display name at once. The line feed between them keeps a
  // typed text from matching across the end of one and the start of the other, since a search
  // field holds a single line.
  append_escaped(out, lower_ascii(tag.tag + "\n" + tag.tag_class.display_name));
  out += "\">";
  append_tag_cell(out, tag, index);
  if (!tag.error.empty()) {
    cell(out, "zone", "", "", true);
    // The key 9 is above the five kinds of problem a readable tag can be counted by, so the first
    // click on the heading, which sorts downwards, brings unreadable tags to the top.
    cell(out, "warn", "unreadable", "9", true);
    // Tag, zone and problems already have their cells, so the message spans the rest: with 4 keys
    // 4 + 12 - 3 = 13 columns. For a column beyond the cells of this row the script takes an empty
    // value and sorts the row last.
    out += "<td class=\"error\" colspan=\"" + std::to_string(settings.keys.size() + FIXED_COLUMNS - 3) + "\">";
    append_escaped(out, tag.error);
    out += "</td></tr>\n";
    return;
  }
  const std::string zone(zone_name(tag.zone));
  // Sorted by the number of the zone rather than its letter, so the order of the enumerators
  // decides the order in the table.
  cell(out, zone.empty() ? "zone" : "zone zone-" + zone, zone, std::to_string(static_cast<int>(tag.zone)), true);
  const std::vector<Problem> problems = tag.problems();
  // The column sorts by how many problems a tag has, not by their names.
  cell(out, problems.empty() ? "" : "warn", problems_text(tag), std::to_string(problems.size()), true);
  auto velocity = [](const std::optional<VelocityLevel>& level) {
    return level ? std::optional<double>(level->value) : std::nullopt;
  };
  number_cell(out, velocity(tag.current), tag.current ? util::printf_text("%.2f", tag.current->value) : "");
  cell(out, "axis", tag.current ? axis_text(*tag.current) : "");
  number_cell(out, velocity(tag.newest), tag.newest ? util::printf_text("%.2f", tag.newest->value) : "");
  number_cell(out, tag.change, tag.change ? percent_text(*tag.change, 1) : "");
  {
    // Written out by hand because cell() has no place for a title. The key is left empty without a
    // value, as number_cell does.
    out += "<td class=\"num\" data-v=\"";
    if (tag.long_term) append_number(out, *tag.long_term);
    out += '"';
    // The tooltip needs the level compared with and its start; when one is missing the percentage
    // stands alone.
    if (tag.long_term && tag.baseline && tag.baseline_start) {
      out += " title=\"";
      append_escaped(out, util::printf_text("against %.2f mm/s of the 30 days from ", *tag.baseline) +
                              util::format_local(*tag.baseline_start, "%Y/%m/%d"));
      out += '"';
    }
    out += '>';
    if (tag.long_term) append_escaped(out, percent_text(*tag.long_term, 0));
    out += "</td>";
  }
  cell(out, "cls", tag.tag_class.text());
  if (tag.last) {
    // Both cells sort by seconds, not by the text shown. The age is taken from the page's own
    // time, the same for all rows, and is negative for a reading dated after it.
    cell(out, "time", util::format_local(*tag.last, "%Y/%m/%d %H:%M:%S"), std::to_string(*tag.last), true);
    cell(out, "num", ago_text(settings.now - *tag.last), std::to_string(settings.now - *tag.last), true);
  } else {
    // Two cells here as well, so that the columns after them stay under their headings.
    cell(out, "", "no measurement", "", true);
    cell(out, "", "", "", true);
  }
  // One cell per entry: the list must be as long as settings.keys and in its order, or the values
  // stand under the wrong headings. The text is shown as it is; a value that is no number gets an
  // empty key and sorts last.
  for (const std::string& value : tag.latest) {
    std::optional<double> number = field_number(value);
    cell(out, "num", value, number ? number_text(*number) : "", true);
  }
  cell(out, "ident", tag.ident);
  out += "</tr>\n";
}

void append_about(std::string& out, const PageSettings& settings, std::size_t tags, const std::string& zones) {
  // These are the limits of the default class, which the explanation quotes. A tag with a class of
  // its own is judged by other limits, shown in its row.
  const ZoneLimits limits = zone_limits(settings.group, settings.foundation);
  out += "<h1>Trend report</h1>\n<p class=\"about\">";
  append_escaped(out, "Made " + util::format_local(settings.now, "%Y/%m/%d %H:%M:%S %Z") + "; " +
                          std::to_string(tags) + (tags == 1 ? " tag" : " tags") + ". ");
  out += "<span id=\"zone\">";
  append_escaped(out, "All times, in the table and in the charts, are local time of the computer that made the page (" +
                          zones + "), wherever it is opened.");
  out += "</span></p>\n<details class=\"about\"><summary>How the tags are judged</summary><ul>\n";
  // Group, foundation, limits, days and stale hours are filled in from the settings. The other
  // figures, such as 3.0 V, -80 dBm, 20 % and 60 days, are plain text here, so a change of the
  // rules must be repeated in these sentences.
  const std::vector<std::string> items = {
      "Zone: of the median of each velocity axis (VelRmsX, VelRmsY, VelRmsZ) over the readings of the 24 hours up "
      "to a tag's newest one, the largest (Current, its axis beside it); only when those readings have no axis "
      "value at all is the zone judged by the vector sum VelRms3D (axis \"3D\"). Newest: the largest axis of the newest reading alone.",
      "Class: machine group " + std::to_string(static_cast<int>(settings.group)) +
          (settings.foundation == Foundation::Rigid ? ", rigid" : ", flexible") + " foundation unless " +
          std::string(CLASS_FILE) + " gives a tag another" + (settings.class_file ? "" : " (there is none)") +
          ": zone A up to " + limit_text(limits.a_b) + " mm/s, B up to " + limit_text(limits.b_c) + ", C up to " +
          limit_text(limits.c_d) + ", D above. A value on a boundary belongs to the lower zone.",
      "Change: Current against the same level of the 30 days before its 24 hours. Long-term: Current against the "
      "level of the first 30 days in the chosen " +
          std::to_string(settings.days) + " days, shown when the tag has readings over at least 60 days.",
      "Problems, listed above zones A and B: stale (no reading for " + util::printf_text("%g", settings.stale_hours) +
          " h), no value (no velocity in the last 24 hours of readings), low supply (Vdd3V3 below 3.0 V) and weak "
          "signal (AP_RSSI below -80 dBm) in at least 20 % of the readings of those 24 hours, clock ahead (rows "
          "dated more than an hour after the page was made, left out).",
      "Charts: one panel per quantity; the zone bands lie behind velocity r.m.s. only. The last 7 days of each tag "
      "show every reading; older ones the minimum and maximum of each time bucket. A line breaks where readings "
      "are missing. Drag to zoom, double-click to zoom out."};
  // The items are plain text and are escaped here, so markup written into one would show up as
  // characters.
  for (const std::string& item : items) {
    out += "<li>";
    append_escaped(out, item);
    out += "</li>\n";
  }
  out += "</ul></details>\n";
}

void append_triage(std::string& out, const std::vector<TagStatus>& tags) {
  // Indexed by the value of the enumerator, so the zones, the one for no zone included, must be
  // numbered from 0 to 4.
  std::array<std::size_t, 5> zones{};
  // Also indexed by enumerator value: the problems must be numbered from 0 without gaps, as many
  // as PROBLEM_NAMES has entries, or the count is written outside the array.
  std::array<std::size_t, PROBLEM_NAMES.size()> problems{};
  std::size_t unreadable = 0;
  for (const TagStatus& tag : tags) {
    if (!tag.error.empty()) {
      ++unreadable;
      continue;
    }
    ++zones[static_cast<std::size_t>(tag.zone)];
    for (Problem p : tag.problems()) ++problems[static_cast<std::size_t>(p)];
  }
  // An empty filter stands for "All". That button starts pressed, which matches the empty filter
  // the script begins with.
  auto button = [&](const std::string& filter, std::string_view label, std::size_t count, std::string_view css) {
    out += "<button type=\"button\" data-filter=\"" + filter + "\" aria-pressed=\"" +
           (filter.empty() ? "true" : "false") + "\"";
    std::string cls = std::string(css) + (filter.empty() ? " on" : "");
    // Stripping removes the blank left when there is no class before "on": " on" becomes "on".
    if (!cls.empty() && cls != " ") out += " class=\"" + std::string(util::strip_ascii(cls)) + "\"";
    // A filter that would show nothing cannot be clicked. "All" stays usable even on a page
    // without tags, since it is how a filter is taken back.
    if (count == 0 && !filter.empty()) out += " disabled";
    out += ">";
    append_escaped(out, label);
    out += "<b>" + std::to_string(count) + "</b></button>";
  };
  out += "<div class=\"triage\" id=\"triage\">";
  button("", "All", tags.size(), "");
  // Worst zone first. Tags without a zone are counted above but get no button; they show under
  // "All" and under their problems.
  for (Zone z : {Zone::D, Zone::C, Zone::B, Zone::A}) {
    const std::string name(zone_name(z));
    button("zone-" + name, name, zones[static_cast<std::size_t>(z)], "zone-" + name);
  }
  for (const auto& [problem, name] : PROBLEM_NAMES) {
    button(problem_filter(problem), name, problems[static_cast<std::size_t>(problem)], "");
  }
  button("unreadable", "unreadable", unreadable, "");
  out += "<input type=\"search\" id=\"name-filter\" placeholder=\"Filter by name\" aria-label=\"Filter by name\">";
  // Same wording as the script writes after each filter change. The script does not fill it in at
  // load, so the first text has to be right already.
  out += "<span class=\"shown\" id=\"shown\">" + std::to_string(tags.size()) + " of " + std::to_string(tags.size()) +
         " shown</span></div>\n";
}

void append_table(std::string& out, const std::vector<TagStatus>& tags, const PageSettings& settings,
                  const std::string& zones) {
  out += "<div class=\"table-box\"><table class=\"status\" id=\"status\">\n<thead><tr>";
  // The flag tells the script how to compare the column: as numbers, with anything that is no
  // number placed last, or as text. Cells of a numeric column whose text is no plain number
  // therefore need a sort key.
  auto head = [&](std::string_view text, bool numeric) {
    out += numeric ? "<th data-type=\"num\">" : "<th>";
    append_escaped(out, text);
    out += "</th>";
  };
  head("Tag", false);
  head("Zone", true);
  head("Problems", true);
  head("Current mm/s", true);
  head("Axis", false);
  head("Newest mm/s", true);
  head("Change", true);
  head("Long-term", true);
  head("Class", false);
  head("Last reading (" + zones + ")", true);
  head("Ago", true);
  for (const std::string& key : settings.keys) head(key, true);
  head("Ident", false);
  out += "</tr></thead>\n<tbody>\n";
  // The position in `tags` becomes the row's index. The script uses it to find the section to hide
  // with the row, and to order rows whose sort keys are equal.
  for (std::size_t i = 0; i < tags.size(); ++i) append_status_row(out, tags[i], i, settings);
  out += "</tbody>\n</table></div>\n";
}

// Writes what the charts of all tags have in common, so that each tag's data needs to hold numbers
// alone. `keys` must be the list the panels were made from, as the panels refer to it by position.
void append_panels_config(std::string& out, const std::vector<ChartPanel>& panels,
                          const std::vector<std::string>& keys) {
  out += "var TREND_REPORT = {\"panels\":[";
  for (std::size_t p = 0; p < panels.size(); ++p) {
    if (p) out += ',';
    out += "{\"title\":";
    // Titles, units and keys stand inside a running script, where HTML escapes are not decoded;
    // hence the script form of the string.
    append_script_string(out, panels[p].title);
    out += ",\"unit\":";
    append_script_string(out, panels[p].unit);
    out += ",\"bands\":";
    out += panels[p].bands ? "true" : "false";
    out += ",\"keys\":[";
    for (std::size_t i = 0; i < panels[p].keys.size(); ++i) {
      if (i) out += ',';
      append_script_string(out, keys[panels[p].keys[i]]);
    }
    out += "],\"colors\":[";
    for (std::size_t i = 0; i < panels[p].keys.size(); ++i) {
      if (i) out += ',';
      // The colour number is the key's position in the whole list, so a key keeps its colour
      // whichever panel it is in. The script has eight colours and starts over after them:
      // position 9 gets colour 1.
      out += std::to_string(panels[p].keys[i]);
    }
    out += "]}";
  }
  out += "]};\n";
}

}  // namespace

std::string html_escape(std::string_view text) {
  std::string out;
  append_escaped(out, text);
  return out;
}

// Rounds down to whole units: 59 seconds give "0 min ago", 3599 give "59 min ago", and 48 hours
// are the first span in days, "2 d ago". A negative span is measured by its size, so -120 gives "2
// min ahead".
std::string ago_text(std::int64_t seconds) {
  const std::int64_t s = seconds < 0 ? -seconds : seconds;
  std::string span;
  if (s < 3600) {
    span = std::to_string(s / 60) + " min";
  } else if (s < 48 * 3600) {
    span = std::to_string(s / 3600) + " h";
  } else {
    span = std::to_string(s / 86400) + " d";
  }
  return span + (seconds < 0 ? " ahead" : " ago");
}

// `change` is in percent already: 12.34 with one decimal gives "+12.3 %". The test for zero looks
// at the rounded text, not at the number, so -0.04 gives "0.0 %" with one decimal but "-0.04 %"
// with two.
std::string percent_text(double change, int decimals) {
  std::string text = util::printf_text("%+.*f %%", decimals, change);
  // "+0.0 %" and "-0.0 %" are no change either way.
  if (text.find_first_not_of("+-0. %") == std::string::npos) text = text.substr(1);
  return text;
}

std::int64_t page_wall_seconds(std::int64_t utc_seconds) { return utc_seconds + util::local_offset_at(utc_seconds); }

std::string page_zone_names(std::int64_t now) {
  std::vector<std::string> names;
  // Samples the past 360 days in steps of 30, oldest first, so that both the summer and the winter
  // name are found. In mid-July, with the names CEST and CET, the text begins "CEST/CET".
  for (int month = 12; month >= 0; --month) {
    const std::string name = util::local_zone_name_at(now - static_cast<std::int64_t>(month) * 30 * 86400);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : "/") + name;
  const long offset = util::local_offset_at(now);
  // The sign is taken off first, since division and remainder of a negative number would both
  // carry it: -12600 seconds are 210 minutes and show as "UTC-03:30".
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  text += util::printf_text(", now UTC%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return text;
}

std::string report_page(const std::vector<TagStatus>& tags, const PageSettings& settings) {
  const std::string zones = page_zone_names(settings.now);
  // The script pairs panel number p of this list with entry p of a tag's data, so each tag's
  // panels must have been built from the same keys in the same order.
  const std::vector<ChartPanel> panels = chart_panels(settings.keys);
  std::string out;
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<meta name=\"color-scheme\" content=\"light dark\">\n";
  // Nothing leaves the page: no request of any kind, only its own inline
  // script and style.
  out +=
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:\">\n";
  out += "<title>Trend report</title>\n<style>";
  // The library's styles come first, so that the page's own rules win where both are equally
  // specific, as for the legend background.
  out += chart_library_css();
  out += PAGE_CSS;
  out += "</style>\n<script>";
  // Placed in the head so that Dygraph is defined when the script at the end of the body draws.
  // The text goes in unescaped, as PAGE_JS does, and must not contain the closing mark of a script
  // element.
  out += chart_library_js();
  out += "</script>\n</head>\n<body>\n";
  append_about(out, settings, tags.size(), zones);

  // Points into `tags`, which stays unchanged while the page is built. An error shows here, in the
  // table row and in the tag's section.
  std::vector<const TagStatus*> unreadable;
  for (const TagStatus& tag : tags) {
    if (!tag.error.empty()) unreadable.push_back(&tag);
  }
  if (!settings.problems.empty() || !unreadable.empty()) {
    out += "<ul class=\"problems\">\n";
    for (const std::string& problem : settings.problems) {
      out += "<li>";
      append_escaped(out, problem);
      out += "</li>\n";
    }
    for (const TagStatus* tag : unreadable) {
      out += "<li>";
      append_escaped(out, tag->error);
      out += "</li>\n";
    }
    out += "</ul>\n";
  }
  append_triage(out, tags);
  append_table(out, tags, settings, zones);

  // One clock serves all tags and panels, so an offset found for one panel can be reused at the
  // start of the next.
  WallClock clock;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const TagStatus& tag = tags[i];
    // Written for unreadable and empty tags as well, so that the link in the table has a target.
    out += "<section class=\"tag\" id=\"tag-" + std::to_string(i) + "\"><h2>";
    append_escaped(out, shown_name(tag));
    out += "</h2>\n";
    if (!tag.error.empty()) {
      out += "<p class=\"nodata\">";
      append_escaped(out, tag.error);
      out += "</p></section>\n";
      continue;
    }
    std::string meta = tag.tag_class.display_name.empty() ? "" : tag.tag + "; ";
    meta += "class " + tag.tag_class.text();
    if (tag.zone != Zone::None) meta += "; zone " + std::string(zone_name(tag.zone));
    // The format opens the bracket and the text after the axis closes it: "(2.80 mm/s, X)".
    if (tag.current) meta += util::printf_text(" (%.2f mm/s, ", tag.current->value) + axis_text(*tag.current) + ")";
    const std::string problems = problems_text(tag);
    if (!problems.empty()) meta += "; " + problems;
    out += "<p class=\"meta\">";
    append_escaped(out, meta);
    out += "</p>\n";
    // Looks at the first panel alone, so the panels of a tag must have rows together or not at
    // all.
    const bool any_rows = !tag.panels.empty() && !tag.panels.front().times.empty();
    if (!any_rows) {
      out += "<p class=\"nodata\">No measurement in the last " + std::to_string(settings.days) + " days.</p></section>\n";
      continue;
    }
    const std::string id = chart_id(i);
    // The chart's height is known before it is drawn, so that drawing moves
    // nothing below it.
    int height = 0;
    // The 240 and 170 pixels repeat the graph heights in PAGE_CSS; 40 more leave room for title
    // and legend. One panel with bands and two without give 280 + 210 + 210 = 700. The
    // narrow-screen rules use lower graphs, which fit as well.
    for (const ChartPanel& panel : panels) height += panel.bands ? 240 + 40 : 170 + 40;
    out += "<div class=\"chart\" id=\"" + id + "\" style=\"min-height:" + std::to_string(height) + "px\"></div>\n";
    // A data element is not run as a script; its text is parsed when the chart is drawn. It holds
    // numbers and null under fixed names, so nothing in it needs escaping.
    out += "<script type=\"application/json\" id=\"" + id + "-data\">{\"lim\":[";
    // The tag's own class decides, so the bands behind its velocity chart can differ from the
    // default limits in the explanation.
    const ZoneLimits limits = tag.tag_class.limits();
    append_number(out, limits.a_b);
    out += ',';
    append_number(out, limits.b_c);
    out += ',';
    append_number(out, limits.c_d);
    out += "],\"p\":[";
    for (std::size_t p = 0; p < tag.panels.size(); ++p) {
      if (p) out += ',';
      append_panel_data(out, tag.panels[p], clock);
    }
    out += "]}</script></section>\n";
  }

  // The script looks up the table, buttons and charts as soon as it runs, so it has to follow them
  // in the page. The panel configuration goes before PAGE_JS, which reads TREND_REPORT in its
  // first statements.
  out += "<script>\n";
  append_panels_config(out, panels, settings.keys);
  out += PAGE_JS;
  out += "</script>\n</body>\n</html>\n";
  return out;
}

}  // namespace trend_report
