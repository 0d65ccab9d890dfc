#pragma once
// One tag's line of the status table and its chart series, read from its
// trend CSV file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "trend_report/classes.hpp"
#include "trend_report/rules.hpp"

namespace trend_report {

/// What the status table and the charts are made with.
struct StatusSettings {
  std::vector<std::string> keys;  ///< the chosen record keys, in table order
  std::int64_t now = 0;           ///< the report's time, seconds since the epoch
  std::int64_t days = 400;        ///< charts show the rows of the last `days` days
  double stale_hours = 24;
  ZoneLimits limits{};  ///< used when no class is given to tag_status
};

/// The rows of a trend file that the report uses, as numbers: per row its
/// UTC time and the values of the wanted columns (NaN where a row has no
/// number), in file order; rows dated after the report's time plus
/// FUTURE_MARGIN_SECONDS are counted, not kept.
struct TagSeries {
  std::vector<std::int64_t> micros;          ///< UTC microseconds of each kept row
  std::vector<std::vector<double>> values;   ///< per wanted column, one value per kept row
  std::vector<std::string> newest;           ///< every field of the newest kept row
  std::size_t future_rows = 0;
};

/// A sensor problem of a tag; each is a filter of the page.
enum class Problem { Stale, NoValue, LowSupply, WeakSignal, ClockAhead };

/// One tag: its newest measurement, the judgements on it and its chart rows.
struct TagStatus {
  std::string tag;    ///< the file name without ".csv"
  std::string error;  ///< why the file could not be read; empty when it was read
  TagClass tag_class;
  std::size_t rows = 0;              ///< measurement rows used (future ones not counted)
  std::size_t future_rows = 0;       ///< rows left out for lying in the future
  std::optional<std::int64_t> last;  ///< UTC seconds of the newest row
  std::string ident;                 ///< Ident of the newest row
  std::vector<std::string> latest;   ///< the newest row's field text of each chosen key
  /// The zone value: the velocity level of the readings of the
  /// CURRENT_WINDOW_SECONDS up to the newest one, and the key it came from.
  std::optional<VelocityLevel> current;
  /// The newest single reading: the largest axis of the newest row (or its
  /// vector sum when it has no axis value).
  std::optional<VelocityLevel> newest;
  Zone zone = Zone::None;
  std::optional<double> change;     ///< current against the 30 days before its span, %
  std::optional<double> long_term;  ///< current against the baseline, %
  std::optional<double> baseline;   ///< level of the first 30 days of the chosen days
  std::optional<std::int64_t> baseline_start;  ///< UTC seconds of its first reading
  bool stale = true;
  bool no_value = true;  ///< no velocity level in the current span
  std::optional<double> supply_share, signal_share;  ///< share of recent readings below the limit
  std::optional<double> min_supply, min_signal;      ///< lowest recent value
  bool low_supply = false;
  bool low_signal = false;
  /// Chart rows per panel of the page (see chart_panels): ascending UTC
  /// seconds, and per key of the panel the values; a row whose values are
  /// all NaN marks a gap.
  struct PanelRows {
    std::vector<std::int64_t> times;
    std::vector<std::vector<double>> columns;
  };
  std::vector<PanelRows> panels;

  /// The problems of the tag, in the order of Problem.
  std::vector<Problem> problems() const;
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

/// The columns tag_status wants, in this order: the three velocity axes, the
/// vector sum, Vdd3V3, AP_RSSI, then each chosen key.
std::vector<std::size_t> wanted_columns(const std::vector<std::string>& keys);

/// Reads the trend file at `path` by the trend CSV reader's rules (strict
/// UTF-8, no NUL, the same records and measurement rows) into the wanted
/// columns. Throws as trend::read_csv does.
TagSeries read_series(const std::filesystem::path& path, const std::vector<std::size_t>& columns,
                      std::int64_t now);

/// The same from records already split (those that are no measurement
/// row are left out, as by the reader).
TagSeries series_of(const std::vector<std::vector<std::string>>& rows, const std::vector<std::size_t>& columns,
                    std::int64_t now);

/// Builds a tag's status from its series (columns as wanted_columns gives).
TagStatus tag_status(std::string tag, const TagSeries& series, const TagClass& tag_class,
                     const StatusSettings& settings);

/// Reads the trend file at `path` and builds the status of `tag` in
/// `tag_class`. A file that cannot be read gives a status whose `error`
/// tells why (the message names the file).
TagStatus read_tag_status(const std::filesystem::path& path, std::string tag, const TagClass& tag_class,
                          const StatusSettings& settings);

/// The order of the status table, worst first: unreadable files; zone D;
/// zone C; then tags with a sensor problem whatever their zone; zone B;
/// zone A. Within a rank: by zone, then by the number of problems, then by
/// the largest rise against the median, then by tag name.
bool worse_first(const TagStatus& a, const TagStatus& b);

/// The chart panels of the page for the chosen keys: keys of one quantity
/// share a panel (velocity r.m.s., velocity peak, acceleration,
/// temperature), every other key has its own; in the order of the keys'
/// first appearance.
struct ChartPanel {
  std::string title;             ///< "Velocity r.m.s."
  std::string unit;              ///< "mm/s"
  std::vector<std::size_t> keys; ///< indices into the chosen keys
  bool bands = false;            ///< zone bands behind it (velocity r.m.s. only)
};
std::vector<ChartPanel> chart_panels(const std::vector<std::string>& keys);

/// Readings of the last FULL_RESOLUTION_SECONDS before the newest one are
/// charted as they are; older ones are thinned to OLD_BUCKETS buckets.
inline constexpr std::int64_t FULL_RESOLUTION_SECONDS = 7 * 86400;
inline constexpr std::size_t OLD_BUCKETS = 300;

}  // namespace trend_report
