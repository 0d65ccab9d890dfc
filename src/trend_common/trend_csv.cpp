#include "trend_common/trend_csv.hpp"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "trend_common/schema.hpp"
#include "util/csv_split.hpp"
#include "util/file.hpp"
#include "util/fs.hpp"
#include "util/number_text.hpp"
#include "util/text.hpp"
#include "util/time_util.hpp"

namespace trend {

namespace {

// Reads between `min_digits` and `max_digits` (at most 9) ASCII digits at
// `pos` and moves `pos` past them.
std::optional<int> read_number(std::string_view text, std::size_t& pos, std::size_t min_digits,
                               std::size_t max_digits) {
  const util::DigitRun run = util::read_digit_run(text, pos, max_digits);
  pos += run.digits;
  if (run.digits < min_digits) return std::nullopt;
  return static_cast<int>(run.value);
}

bool read_char(std::string_view text, std::size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

}  // namespace

std::size_t space_at(std::string_view text, std::size_t pos) {
  const util::Utf8Sequence seq = util::utf8_sequence_at(text, pos);
  return seq.length > 0 && util::is_unicode_space(seq.cp) ? seq.length : 0;
}

std::optional<std::int64_t> parse_measure_time(std::string_view text) {
  std::size_t pos = 0;
  util::CivilTime t;
  auto year = read_number(text, pos, 4, 4);
  if (!year || !read_char(text, pos, '/')) return std::nullopt;
  auto month = read_number(text, pos, 1, 2);
  if (!month || !read_char(text, pos, '/')) return std::nullopt;
  auto day = read_number(text, pos, 1, 2);
  if (!day) return std::nullopt;
  std::size_t spaces = 0;
  while (pos < text.size()) {
    std::size_t len = space_at(text, pos);
    if (len == 0) break;
    pos += len;
    ++spaces;
  }
  if (spaces == 0) return std::nullopt;
  auto hour = read_number(text, pos, 1, 2);
  if (!hour || !read_char(text, pos, ':')) return std::nullopt;
  auto minute = read_number(text, pos, 1, 2);
  if (!minute || !read_char(text, pos, ':')) return std::nullopt;
  auto second = read_number(text, pos, 1, 2);
  if (!second || pos != text.size()) return std::nullopt;
  t = {*year, *month, *day, *hour, *minute, *second};
  if (!util::valid_civil(t)) return std::nullopt;
  return util::civil_to_seconds(t);
}

std::optional<std::int64_t> parse_utc_offset(std::string_view text) {
  std::optional<double> hours = util::parse_decimal(text);
  if (!hours || !std::isfinite(*hours) || *hours <= -24.0 || *hours >= 24.0) return std::nullopt;
  long double micros = static_cast<long double>(*hours) * 3600.0L * 1000000.0L;
  return static_cast<std::int64_t>(std::nearbyint(micros));
}

std::optional<UtcMicros> measurement_time(std::string_view field2, std::string_view field3) {
  std::optional<std::int64_t> wall = parse_measure_time(field2);
  if (!wall) return std::nullopt;
  std::optional<std::int64_t> offset = parse_utc_offset(field3);
  if (!offset) return std::nullopt;
  UtcMicros utc = *wall * 1000000 - *offset;
  if (utc < MIN_UTC || utc > MAX_UTC) return std::nullopt;
  return utc;
}

std::optional<UtcMicros> measurement_time(const std::vector<std::string>& record) {
  if (record.size() < 3) return std::nullopt;
  return measurement_time(record[1], record[2]);
}

TrendRows read_csv(const std::filesystem::path& path) {
  std::string bytes = util::read_file(path);
  if (!util::is_valid_utf8(bytes)) {
    throw std::runtime_error("cannot decode \"" + util::path_text(path) + "\": not valid UTF-8");
  }
  std::string_view text = bytes;
  if (text.substr(0, trend::U16_BOM.size()) == trend::U16_BOM) text.remove_prefix(trend::U16_BOM.size());
  std::vector<util::CsvRecord> records;
  try {
    records = util::split_csv_records(text);
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error("cannot read \"" + util::path_text(path) + "\": " + e.what());
  }
  TrendRows rows;
  for (util::CsvRecord& record : records) {
    if (std::optional<UtcMicros> t = measurement_time(record)) {
      rows.data.push_back(std::move(record));
      rows.meas_ts.push_back(*t);
    }
  }
  return rows;
}

std::string csv_header() {
  std::string header;
  for (std::string_view key : trend::RESKEYS) {
    if (!header.empty()) header += ',';
    header += key;
    if (key == "MeasureTime") header += ",UTC_Offset";
  }
  return header;
}

std::string csv_text(const std::vector<std::vector<std::string>>& data) {
  std::string text(trend::U16_BOM);
  text += csv_header();
  text += "\r\n";
  for (const auto& row : data) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) text += ',';
      text += row[i];
    }
    text += "\r\n";
  }
  return text;
}

std::filesystem::path rewrite_target(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(path, ec)) return path;
  // Replace the file the link points to, not the link.
  std::filesystem::path target = std::filesystem::canonical(path, ec);
  if (ec) throw util::IoError("cannot resolve", path, ec.value());
  return target;
}

void save_csv(const std::filesystem::path& path, const std::vector<std::vector<std::string>>& data) {
  util::atomic_write(rewrite_target(path), csv_text(data));
}

std::string utc_fmt(UtcMicros t) {
  std::int64_t seconds = t >= 0 ? t / 1000000 : -((-t + 999999) / 1000000);
  util::CivilTime c = util::seconds_to_civil(seconds);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
  return buf;
}

}  // namespace trend
