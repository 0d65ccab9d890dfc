#include "trend_report/tag_status.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <numeric>

#include "trend_common/trend_csv.hpp"
#include "trend_report/reduce.hpp"
#include "util/number_text.hpp"
#include "util/text.hpp"

namespace trend_report {

namespace {

const std::vector<std::string>& header_columns() {
  static const std::vector<std::string> columns = [] {
    const std::string header = trend::csv_header();
    std::vector<std::string> out;
    for (std::string_view name : util::split_all(header, ",")) out.emplace_back(name);
    return out;
  }();
  return columns;
}

std::size_t required_column(std::string_view key) {
  std::optional<std::size_t> column = column_of(key);
  return column ? *column : 0;
}

std::int64_t floor_seconds(std::int64_t micros) {
  return micros >= 0 ? micros / 1000000 : -((-micros + 999999) / 1000000);
}

std::optional<double> number_at(const std::vector<std::string>& row, std::size_t column) {
  return field_number(field_at(row, column));
}

// Ident is field 4; commas inside Ident or FileName added the fields beyond
// the header's count, and they are taken as Ident's.
std::string ident_of(const std::vector<std::string>& row) {
  const std::size_t ident = required_column("Ident");
  if (row.size() <= ident) return "";
  const std::size_t extra = row.size() > header_columns().size() ? row.size() - header_columns().size() : 0;
  std::string text = row[ident];
  for (std::size_t i = 1; i <= extra; ++i) text += "," + row[ident + i];
  return text;
}

int warnings(const TagStatus& s) { return int{s.stale} + int{s.low_supply} + int{s.low_signal}; }

}  // namespace

std::optional<std::size_t> column_of(std::string_view key) {
  const std::vector<std::string>& columns = header_columns();
  auto it = std::find(columns.begin(), columns.end(), key);
  if (it == columns.end()) return std::nullopt;
  return static_cast<std::size_t>(it - columns.begin());
}

std::optional<std::string_view> field_at(const std::vector<std::string>& row, std::size_t column) {
  const std::size_t count = header_columns().size();
  if (row.size() > count && column > required_column("FileName")) return row[row.size() - (count - column)];
  if (column < row.size()) return row[column];
  return std::nullopt;
}

std::optional<double> field_number(std::optional<std::string_view> field) {
  if (!field) return std::nullopt;
  std::optional<double> value = util::parse_decimal(*field);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

TagStatus tag_status(std::string tag, const std::vector<std::vector<std::string>>& rows,
                     const std::vector<std::int64_t>& meas_ts, const StatusSettings& settings) {
  TagStatus status;
  status.tag = std::move(tag);
  status.rows = rows.size();
  status.latest.assign(settings.keys.size(), "");
  status.columns.assign(settings.keys.size(), {});
  status.stale = true;
  if (rows.empty()) return status;

  // Rows in time order; equal times keep their file order.
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return meas_ts[a] < meas_ts[b]; });

  const std::vector<std::string>& newest = rows[order.back()];
  const std::int64_t last_micros = meas_ts[order.back()];
  status.last = floor_seconds(last_micros);
  status.ident = ident_of(newest);
  std::vector<std::size_t> key_columns;
  for (std::size_t k = 0; k < settings.keys.size(); ++k) {
    key_columns.push_back(required_column(settings.keys[k]));
    std::optional<std::string_view> field = field_at(newest, key_columns.back());
    status.latest[k] = field ? std::string(util::strip_ascii(*field)) : "";
  }
  const std::size_t velocity_column = required_column("VelRms3D");
  status.velocity = number_at(newest, velocity_column);
  status.supply = number_at(newest, required_column("Vdd3V3"));
  status.signal = number_at(newest, required_column("AP_RSSI"));
  status.zone = zone_of(status.velocity, settings.limits);
  status.stale = is_stale(status.last, settings.now, settings.stale_hours);
  status.low_supply = low_supply(status.supply);
  status.low_signal = low_signal(status.signal);

  std::vector<double> previous;
  const std::int64_t window_start = last_micros - CHANGE_WINDOW_SECONDS * 1000000;
  for (std::size_t i : order) {
    if (meas_ts[i] >= window_start && meas_ts[i] < last_micros) {
      if (std::optional<double> v = number_at(rows[i], velocity_column)) previous.push_back(*v);
    }
  }
  status.change = change_percent(status.velocity, previous);

  // The chart: rows of the last `days` days, thinned to the extremes per bucket.
  const std::int64_t chart_start = settings.now - settings.days * 86400;
  std::vector<std::int64_t> times;
  std::vector<std::vector<double>> columns(settings.keys.size());
  for (std::size_t i : order) {
    const std::int64_t t = floor_seconds(meas_ts[i]);
    if (t < chart_start) continue;
    times.push_back(t);
    for (std::size_t k = 0; k < key_columns.size(); ++k) {
      columns[k].push_back(number_at(rows[i], key_columns[k]).value_or(std::nan("")));
    }
  }
  for (std::size_t row : reduce_min_max(times, columns)) {
    status.times.push_back(times[row]);
    for (std::size_t k = 0; k < columns.size(); ++k) status.columns[k].push_back(columns[k][row]);
  }
  return status;
}

TagStatus read_tag_status(const std::filesystem::path& path, std::string tag, const StatusSettings& settings) {
  trend::TrendRows rows;
  try {
    rows = trend::read_csv(path);
  } catch (const std::exception& e) {
    TagStatus status;
    status.tag = std::move(tag);
    status.error = e.what();
    status.latest.assign(settings.keys.size(), "");
    status.columns.assign(settings.keys.size(), {});
    return status;
  }
  return tag_status(std::move(tag), rows.data, rows.meas_ts, settings);
}

bool worse_first(const TagStatus& a, const TagStatus& b) {
  const bool a_error = !a.error.empty(), b_error = !b.error.empty();
  if (a_error != b_error) return a_error;
  if (a.zone != b.zone) return a.zone > b.zone;
  if (warnings(a) != warnings(b)) return warnings(a) > warnings(b);
  if (a.change.has_value() != b.change.has_value()) return a.change.has_value();
  if (a.change && *a.change != *b.change) return *a.change > *b.change;
  return a.tag < b.tag;
}

}  // namespace trend_report
