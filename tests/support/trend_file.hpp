#pragma once
// Trend CSV file texts as the Linux CSV plug-in scripts write them (UTC
// mode), for tests of the programs that read trend files.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "trend_common/trend_csv.hpp"
#include "util/text.hpp"
#include "util/time_util.hpp"

namespace testing_support {

/// One row: its UTC time, the values that differ from the defaults and the
/// device identity.
struct TrendRowFields {
  std::int64_t utc = 0;
  std::map<std::string, std::string> values;
  std::string ident = "DEV-1";
};

/// The CSV row of `fields` for `tag`: every column of the header, "0" for a
/// value not given except Vdd3V3 (3.3) and AP_RSSI (-58), LF not included.
inline std::string trend_row(const std::string& tag, const TrendRowFields& fields) {
  std::string row;
  const std::string header = trend::csv_header();
  for (std::string_view column : util::split_all(header, ",")) {
    std::string value = column == "Vdd3V3" ? "3.3" : column == "AP_RSSI" ? "-58" : "0";
    if (column == "Tag") value = tag;
    if (column == "MeasureTime") value = util::format_utc(fields.utc, "%Y/%m/%d %H:%M:%S");
    if (column == "UTC_Offset") value = "0.0";
    if (column == "Ident") value = fields.ident;
    if (column == "FileName") value = util::format_utc(fields.utc, "%Y%m%d%H%M%S") + ".trm";
    auto it = fields.values.find(std::string(column));
    if (it != fields.values.end()) value = it->second;
    if (!row.empty()) row += ',';
    row += value;
  }
  return row;
}

/// A whole trend file: byte-order mark, header line, the rows; LF line ends.
inline std::string trend_file(const std::string& tag, const std::vector<TrendRowFields>& rows) {
  std::string text = "\xEF\xBB\xBF" + trend::csv_header() + "\n";
  for (const TrendRowFields& row : rows) text += trend_row(tag, row) + "\n";
  return text;
}

}  // namespace testing_support
