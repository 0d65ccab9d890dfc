#pragma once
// The trend CSV file: reading its measurement rows and rewriting it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trend {

/// A UTC instant in microseconds since 1970-01-01 00:00:00 UTC.
using UtcMicros = std::int64_t;

/// The first and last instants of the years 1 to 9999.
inline constexpr UtcMicros MIN_UTC = -62135596800LL * 1000000;
inline constexpr UtcMicros MAX_UTC = 253402300799LL * 1000000 + 999999;

/// What read_csv returns: the measurement rows in file order, each as its
/// field texts, and the UTC time of each row (equal lengths).
struct TrendRows {
  std::vector<std::vector<std::string>> data;
  std::vector<UtcMicros> meas_ts;
};

/// Reads field 2 of a row: "%Y/%m/%d %H:%M:%S" with a four-digit year, one or
/// two digits for every other part, one or more white-space characters
/// between date and time and nothing around. Returns the wall-clock time as
/// seconds since the epoch read as UTC, or nothing when the text does not
/// match or is no valid date and time (year 1 on).
std::optional<std::int64_t> parse_measure_time(std::string_view text);

/// Reads field 3 of a row: a finite decimal number of hours (blanks around
/// allowed) strictly between -24 and 24, as microseconds rounded to the
/// nearest one. Nothing for any other text.
std::optional<std::int64_t> parse_utc_offset(std::string_view text);

/// The UTC time of a record when it is a measurement row: at least three
/// fields, a valid field 2 and 3, and a UTC time within the years 1 to 9999.
std::optional<UtcMicros> measurement_time(const std::vector<std::string>& record);

/// The same for the fields 2 and 3 of a record that has at least three.
std::optional<UtcMicros> measurement_time(std::string_view field2, std::string_view field3);

/// Length of the Unicode white-space character at `pos` of `text`, 0 when
/// there is none (field 2 takes any number of them between date and time).
std::size_t space_at(std::string_view text, std::size_t pos);

/// Reads the trend CSV file at `path`: strict UTF-8 (a byte-order mark at the
/// start skipped), split into records, measurement rows kept. Throws
/// util::IoError when the file cannot be read and std::runtime_error (naming
/// the file) when it is not UTF-8 or holds a NUL character.
TrendRows read_csv(const std::filesystem::path& path);

/// The header line of a rewritten file, without the byte-order mark and the
/// line end: the record keys with "UTC_Offset" after "MeasureTime".
std::string csv_header();

/// The complete text that save_csv writes for `data`.
std::string csv_text(const std::vector<std::vector<std::string>>& data);

/// Replaces the content of the file at `path` with the byte-order mark, the
/// header and the rows of `data` (fields joined by "," as they are), CR LF
/// after every line. Written to a temporary file and renamed over the file,
/// keeping its permission bits; when `path` is a symbolic link the file it
/// points to is replaced and the link stays. Throws util::IoError; on a
/// failure the file keeps its previous content.
void save_csv(const std::filesystem::path& path, const std::vector<std::vector<std::string>>& data);

/// The file that a rewrite of `path` replaces: `path` itself, or the file a
/// symbolic link at `path` points to. Throws util::IoError when a link
/// cannot be resolved.
std::filesystem::path rewrite_target(const std::filesystem::path& path);

/// "%Y-%m-%d %H:%M:%S" of a UTC instant (the fraction of a second dropped).
std::string utc_fmt(UtcMicros t);

}  // namespace trend
