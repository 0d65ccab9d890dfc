#pragma once
// The report page: one self-contained HTML document with the status table
// and a chart per tag.

#include <string>
#include <string_view>
#include <vector>

#include "trend_report/rules.hpp"
#include "trend_report/tag_status.hpp"

namespace trend_report {

/// What the page says about how it was made.
struct PageSettings {
  std::vector<std::string> keys;  ///< the chosen keys, in table order
  std::int64_t now = 0;           ///< the report's time, seconds since the epoch
  std::int64_t days = 400;
  double stale_hours = 24;
  MachineGroup group = MachineGroup::Two;
  Foundation foundation = Foundation::Rigid;
  std::vector<std::string> problems;  ///< failures that are not one tag's, e.g. an unlistable folder
  bool class_file = false;            ///< the class settings file gave at least one section
};

/// `text` with &, <, >, " and ' as character references, fit for element
/// content and quoted attribute values.
std::string html_escape(std::string_view text);

/// "5 min ago", "3 h ago", "4 d ago": how long ago `seconds` was, rounded
/// down; "20 min ahead" for a time after the report's.
std::string ago_text(std::int64_t seconds);

/// A change in percent with its sign and `decimals` decimals, "0.0 %"
/// (never "-0.0 %") when it rounds to zero.
std::string percent_text(double change, int decimals);

/// The page's time of `utc_seconds`: the local wall-clock time of the
/// computer that makes the page, under its zone rules for that date, as
/// seconds since the epoch read as UTC (what the charts draw).
std::int64_t page_wall_seconds(std::int64_t utc_seconds);

/// The names of the local time zone in the year before `now` (as "CET" or
/// "CET/CEST"), which the page states for every time it shows.
std::string page_zone_names(std::int64_t now);

/// The whole page for `tags`, which are shown in the order given: the
/// counts per zone and problem (each a filter), the status table (sortable
/// by every column, filterable by name) and a chart per tag, drawn when it
/// scrolls into view.
std::string report_page(const std::vector<TagStatus>& tags, const PageSettings& settings);

}  // namespace trend_report
