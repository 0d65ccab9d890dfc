#include "trend_report/page.hpp"

#include <charconv>
#include <cmath>

#include "trend_report/page_assets.hpp"
#include "util/json_text.hpp"
#include "util/printf_text.hpp"
#include "util/time_util.hpp"

namespace trend_report {

namespace {

constexpr std::string_view VELOCITY_KEY = "VelRms3D";

// The page's own look; no font is loaded, the system's sans-serif serves.
constexpr std::string_view PAGE_CSS = R"css(
body{font-family:sans-serif;margin:1em 2em;color:#222;background:#fff}
h1{font-size:1.5em;margin:.2em 0}
h2{font-size:1.15em;margin:1.6em 0 .3em}
p.about{color:#555;margin:.2em 0 1em}
ul.problems{color:#a40000;font-weight:bold}
table.status{border-collapse:collapse;font-size:.9em}
table.status th,table.status td{border:1px solid #bbb;padding:.25em .6em;text-align:left}
td.num,td.time,td.warn,td.zone{white-space:nowrap}
td.tag,td.ident{overflow-wrap:anywhere}
table.status th{background:#eee}
table.status td.num{text-align:right}
table.status td.zone{text-align:center;font-weight:bold}
td.zone-A{background:#c8ebd0}td.zone-B{background:#fff3b0}td.zone-C{background:#ffd29e}td.zone-D{background:#f7a8a8}
td.warn{color:#a40000;font-weight:bold}
td.error{color:#a40000}
div.chart{width:100%;max-width:1200px;height:320px}
div.legend{font-size:.85em;min-height:1.4em;margin:.2em 0 0}
div.series{font-size:.85em}div.series label{margin-right:1.2em}
p.nodata{color:#555}
)css";

// Draws every chart from TREND_REPORT (see chart_data).
constexpr std::string_view PAGE_JS = R"js(
(function () {
  "use strict";
  var report = TREND_REPORT;
  var colors = ["#1f4e9a", "#b03a2e", "#2e7d32", "#6a1b9a", "#00838f", "#5d4037", "#c2185b", "#455a64"];
  var bandColors = ["rgba(46,160,67,0.18)", "rgba(230,200,0,0.22)", "rgba(255,140,0,0.24)", "rgba(220,40,40,0.22)"];
  var limits = report.limits;
  report.charts.forEach(function (c) {
    var rows = new Array(c.dt.length);
    var t = c.t0;
    var vmax = 0;
    for (var i = 0; i < c.dt.length; i++) {
      t += c.dt[i];
      var row = [new Date(t * 1000)];
      for (var k = 0; k < c.v.length; k++) {
        var v = c.v[k][i];
        row.push(v);
        if (c.axis[k] === 1 && v !== null && v > vmax) vmax = v;
      }
      rows[i] = row;
    }
    var series = {};
    c.keys.forEach(function (key, k) { series[key] = {axis: c.axis[k] === 2 ? "y2" : "y"}; });
    var options = {
      labels: ["Time"].concat(c.keys),
      series: series,
      colors: colors.slice(0, c.keys.length),
      connectSeparatedPoints: true,
      drawPoints: rows.length < 100,
      pointSize: 2,
      legend: "always",
      labelsDiv: document.getElementById(c.id + "-legend"),
      labelsSeparateLines: false,
      animatedZooms: false,
      axes: {y: {}, y2: {independentTicks: true}}
    };
    if (c.velocity) options.ylabel = "mm/s";
    if (c.bands) {
      options.axes.y.valueRange = [0, Math.max(vmax * 1.1, limits[2] * 1.25)];
      options.underlayCallback = function (ctx, area, g) {
        var range = g.yAxisRange(0);
        var bounds = [0, limits[0], limits[1], limits[2], Infinity];
        for (var z = 0; z < 4; z++) {
          var low = Math.max(bounds[z], range[0]);
          var high = Math.min(bounds[z + 1], range[1]);
          if (high <= low) continue;
          var top = g.toDomYCoord(high, 0);
          var bottom = g.toDomYCoord(low, 0);
          ctx.fillStyle = bandColors[z];
          ctx.fillRect(area.x, top, area.w, bottom - top);
        }
      };
    }
    var chart = new Dygraph(document.getElementById(c.id), rows, options);
    // A box per series shows or hides it; the axes then fit what is shown.
    if (c.keys.length > 1) {
      var switches = document.getElementById(c.id + "-series");
      c.keys.forEach(function (key, k) {
        var label = document.createElement("label");
        var box = document.createElement("input");
        box.type = "checkbox";
        box.checked = true;
        box.addEventListener("change", function () { chart.setVisibility(k, box.checked); });
        label.appendChild(box);
        label.appendChild(document.createTextNode(key));
        switches.appendChild(label);
      });
    }
  });
})();
)js";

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

void append_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[32];
  auto result = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, result.ptr);
}

void append_whole(std::string& out, std::int64_t value) { out += std::to_string(value); }

std::string limit_text(double value) { return util::printf_text("%.1f", value); }

bool on_velocity_axis(std::string_view key) { return key.substr(0, 3) == "Vel"; }

std::string chart_id(std::size_t index) { return "chart-" + std::to_string(index); }

// The chart's series: those on the velocity axis first, in their order, the
// others on the second axis.
std::vector<std::size_t> chart_series(const std::vector<std::string>& keys) {
  std::vector<std::size_t> order;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (on_velocity_axis(keys[k])) order.push_back(k);
  }
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (!on_velocity_axis(keys[k])) order.push_back(k);
  }
  return order;
}

void append_chart_data(std::string& out, const TagStatus& tag, std::size_t index,
                       const std::vector<std::string>& keys) {
  const std::vector<std::size_t> order = chart_series(keys);
  const bool any_velocity = !order.empty() && on_velocity_axis(keys[order.front()]);
  bool bands = false;
  out += "{\"id\":";
  append_script_string(out, chart_id(index));
  out += ",\"keys\":[";
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i) out += ',';
    append_script_string(out, keys[order[i]]);
    bands = bands || keys[order[i]] == VELOCITY_KEY;
  }
  out += "],\"axis\":[";
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i) out += ',';
    out += any_velocity && !on_velocity_axis(keys[order[i]]) ? '2' : '1';
  }
  out += "],\"velocity\":";
  out += any_velocity ? "true" : "false";
  out += ",\"bands\":";
  out += bands ? "true" : "false";
  out += ",\"t0\":";
  append_whole(out, tag.times.empty() ? 0 : tag.times.front());
  out += ",\"dt\":[";
  for (std::size_t i = 0; i < tag.times.size(); ++i) {
    if (i) out += ',';
    append_whole(out, i == 0 ? 0 : tag.times[i] - tag.times[i - 1]);
  }
  out += "],\"v\":[";
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i) out += ',';
    out += '[';
    const std::vector<double>& column = tag.columns[order[i]];
    for (std::size_t r = 0; r < column.size(); ++r) {
      if (r) out += ',';
      append_number(out, column[r]);
    }
    out += ']';
  }
  out += "]}";
}

void cell(std::string& out, std::string_view css_class, std::string_view text) {
  out += "<td";
  if (!css_class.empty()) {
    out += " class=\"";
    out += css_class;
    out += '"';
  }
  out += '>';
  append_escaped(out, text);
  out += "</td>";
}

std::string change_text(const std::optional<double>& change) {
  if (!change) return "";
  return util::printf_text("%+.1f %%", *change);
}

void append_status_row(std::string& out, const TagStatus& tag, std::size_t index, const PageSettings& settings) {
  out += "<tr><td class=\"tag\"><a href=\"#tag-" + std::to_string(index) + "\">";
  append_escaped(out, tag.tag);
  out += "</a></td>";
  if (!tag.error.empty()) {
    out += "<td class=\"error\" colspan=\"" + std::to_string(settings.keys.size() + 8) + "\">";
    append_escaped(out, tag.error);
    out += "</td></tr>\n";
    return;
  }
  cell(out, "ident", tag.ident);
  if (tag.last) {
    cell(out, "time", util::format_local(*tag.last, "%Y/%m/%d %H:%M:%S"));
    cell(out, "num", age_text(settings.now - *tag.last) + " ago");
  } else {
    cell(out, "", "no measurement");
    cell(out, "", "");
  }
  for (const std::string& value : tag.latest) cell(out, "num", value);
  const std::string zone(zone_name(tag.zone));
  cell(out, zone.empty() ? "zone" : "zone zone-" + zone, zone);
  cell(out, "num", change_text(tag.change));
  cell(out, tag.stale ? "warn" : "", tag.stale ? "stale" : "");
  cell(out, tag.low_supply ? "warn" : "", tag.low_supply ? "low " + util::printf_text("%.2f V", *tag.supply) : "");
  cell(out, tag.low_signal ? "warn" : "", tag.low_signal ? "low " + util::printf_text("%.0f dBm", *tag.signal) : "");
  out += "</tr>\n";
}

void append_header(std::string& out, const PageSettings& settings, std::size_t tags) {
  const ZoneLimits limits = zone_limits(settings.group, settings.foundation);
  out += "<h1>Trend report</h1>\n<p class=\"about\">";
  std::string about =
      "Made " + util::format_local(settings.now, "%Y/%m/%d %H:%M:%S %Z") + "; " + std::to_string(tags) +
      (tags == 1 ? " tag" : " tags") + ". Machine group " + std::to_string(static_cast<int>(settings.group)) +
      (settings.foundation == Foundation::Rigid ? ", rigid" : ", flexible") + " foundation: zone A up to " +
      limit_text(limits.a_b) + " mm/s, B up to " + limit_text(limits.b_c) + ", C up to " + limit_text(limits.c_d) +
      ", D above (" + std::string(VELOCITY_KEY) + "). Stale after " + util::printf_text("%g", settings.stale_hours) +
      " h. Change: against the median of the previous 30 days. Charts: the last " + std::to_string(settings.days) +
      " days; long series show the minimum and maximum of each time bucket; drag to zoom, "
      "double-click to zoom out.";
  append_escaped(out, about);
  out += "</p>\n";
}

}  // namespace

std::string html_escape(std::string_view text) {
  std::string out;
  append_escaped(out, text);
  return out;
}

std::string age_text(std::int64_t seconds) {
  if (seconds < 0) return "in the future";
  if (seconds < 3600) return std::to_string(seconds / 60) + " min";
  if (seconds < 48 * 3600) return std::to_string(seconds / 3600) + " h";
  return std::to_string(seconds / 86400) + " d";
}

std::string report_page(const std::vector<TagStatus>& tags, const PageSettings& settings) {
  std::string out;
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  // Nothing leaves the page: no request of any kind, only its own inline
  // script and style.
  out +=
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:\">\n";
  out += "<title>Trend report</title>\n<style>";
  out += chart_library_css();
  out += PAGE_CSS;
  out += "</style>\n<script>";
  out += chart_library_js();
  out += "</script>\n</head>\n<body>\n";
  append_header(out, settings, tags.size());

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

  out +=
      "<table class=\"status\" id=\"status\">\n<thead><tr><th>Tag</th><th>Ident</th><th>Last measurement</th>"
      "<th>Ago</th>";
  for (const std::string& key : settings.keys) {
    out += "<th>";
    append_escaped(out, key);
    out += "</th>";
  }
  out += "<th>Zone</th><th>Change</th><th>Stale</th><th>Supply</th><th>Signal</th></tr></thead>\n<tbody>\n";
  for (std::size_t i = 0; i < tags.size(); ++i) append_status_row(out, tags[i], i, settings);
  out += "</tbody>\n</table>\n";

  std::string charts;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const TagStatus& tag = tags[i];
    out += "<h2 id=\"tag-" + std::to_string(i) + "\">";
    append_escaped(out, tag.tag);
    out += "</h2>\n";
    if (!tag.error.empty()) {
      out += "<p class=\"nodata\">";
      append_escaped(out, tag.error);
      out += "</p>\n";
      continue;
    }
    if (tag.times.empty()) {
      out += "<p class=\"nodata\">No measurement in the last " + std::to_string(settings.days) + " days.</p>\n";
      continue;
    }
    const std::string id = chart_id(i);
    out += "<div class=\"chart\" id=\"" + id + "\"></div>\n<div class=\"legend\" id=\"" + id +
           "-legend\"></div>\n<div class=\"series\" id=\"" + id + "-series\"></div>\n";
    if (!charts.empty()) charts += ",\n";
    append_chart_data(charts, tag, i, settings.keys);
  }

  const ZoneLimits limits = zone_limits(settings.group, settings.foundation);
  out += "<script>\nvar TREND_REPORT = {\"limits\":[";
  append_number(out, limits.a_b);
  out += ',';
  append_number(out, limits.b_c);
  out += ',';
  append_number(out, limits.c_d);
  out += "],\"charts\":[\n";
  out += charts;
  out += "]};\n";
  out += PAGE_JS;
  out += "</script>\n</body>\n</html>\n";
  return out;
}

}  // namespace trend_report
