#pragma once
// One tag's line of the status table and its chart series, read from its
// trend CSV file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "trend_report/rules.hpp"

namespace trend_report {

/// What the status table and the charts are made with.
struct StatusSettings {
  std::vector<std::string> keys;  ///< the chosen record keys, in table order
  std::int64_t now = 0;           ///< the report's time, seconds since the epoch
  std::int64_t days = 400;        ///< charts show the rows of the last `days` days
  double stale_hours = 24;
  ZoneLimits limits{};
};

/// One tag: its newest measurement, the judgements on it and its chart rows.
struct TagStatus {
  std::string tag;    ///< the file name without ".csv"
  std::string error;  ///< why the file could not be read; empty when it was read
  std::size_t rows = 0;
  std::optional<std::int64_t> last;  ///< UTC seconds of the newest row
  std::string ident;                 ///< Ident of the newest row
  std::vector<std::string> latest;   ///< the newest row's field text of each chosen key
  std::optional<double> velocity;    ///< VelRms3D of the newest row
  std::optional<double> supply;      ///< Vdd3V3 of the newest row
  std::optional<double> signal;      ///< AP_RSSI of the newest row
  Zone zone = Zone::None;
  std::optional<double> change;  ///< velocity against the median of the previous 30 days, %
  bool stale = true;
  bool low_supply = false;
  bool low_signal = false;
  /// Chart rows (reduced), ascending in time: UTC seconds and, per chosen
  /// key, the value (NaN where the row has none).
  std::vector<std::int64_t> times;
  std::vector<std::vector<double>> columns;
};

/// The position of a record key among the fields of a trend CSV row (the
/// columns of the header line), or nothing for an unknown key.
std::optional<std::size_t> column_of(std::string_view key);

/// The field of `row` in `column`. A row with more fields than the header
/// has columns got them from commas inside Ident or FileName, so fields
/// after FileName are counted from the row's end. Nothing when the row is
/// too short.
std::optional<std::string_view> field_at(const std::vector<std::string>& row, std::size_t column);

/// The number in a field (blanks around allowed); nothing for text that is
/// no finite number.
std::optional<double> field_number(std::optional<std::string_view> field);

/// Builds a tag's status from the measurement rows of its trend file, in
/// file order, with their UTC times in microseconds.
TagStatus tag_status(std::string tag, const std::vector<std::vector<std::string>>& rows,
                     const std::vector<std::int64_t>& meas_ts, const StatusSettings& settings);

/// Reads the trend file at `path` with the trend CSV reader's rules and
/// builds the status of `tag`. A file that cannot be read gives a status
/// whose `error` tells why (the message names the file).
TagStatus read_tag_status(const std::filesystem::path& path, std::string tag, const StatusSettings& settings);

/// The order of the status table, worst first: unreadable files, then by
/// zone (D to A, then none), then by the number of warnings (stale, low
/// supply, low signal), then by the largest rise against the median, then
/// by tag name.
bool worse_first(const TagStatus& a, const TagStatus& b);

}  // namespace trend_report
