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
};

/// `text` with &, <, >, " and ' as character references, fit for element
/// content and quoted attribute values.
std::string html_escape(std::string_view text);

/// "5 min", "3 h", "4 d": how long `seconds` is, rounded down; "in the
/// future" for a negative span.
std::string age_text(std::int64_t seconds);

/// The whole page for `tags`, which are shown in the order given.
std::string report_page(const std::vector<TagStatus>& tags, const PageSettings& settings);

}  // namespace trend_report
