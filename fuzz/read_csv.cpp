// The trend CSV reader on arbitrary file content. Beyond not crashing:
// every row it returns is a measurement row whose time it reports, and
// rows that the rewrite can write back unchanged (no field with a comma, a
// line end or a leading double quote) read back the same after a rewrite.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "trend_common/trend_csv.hpp"

namespace {

using fuzz_support::require;

bool writes_back_unchanged(const std::string& field) {
  if (!field.empty() && field.front() == '"') return false;
  for (std::size_t i = 0; i < field.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(field[i]);
    if (c == ',' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || (c >= 0x1c && c <= 0x1e))
      return false;
  }
  // NEL (C2 85), LINE SEPARATOR (E2 80 A8), PARAGRAPH SEPARATOR (E2 80 A9).
  return field.find("\xc2\x85") == std::string::npos && field.find("\xe2\x80\xa8") == std::string::npos &&
         field.find("\xe2\x80\xa9") == std::string::npos;
}

void check(const trend::TrendRows& rows) {
  require(rows.data.size() == rows.meas_ts.size(), "one time per row");
  for (std::size_t i = 0; i < rows.data.size(); ++i) {
    require(rows.data[i].size() >= 3, "a measurement row has three fields or more");
    auto t = trend::measurement_time(rows.data[i]);
    require(t.has_value() && *t == rows.meas_ts[i], "the time is that of the row");
    require(rows.meas_ts[i] >= trend::MIN_UTC && rows.meas_ts[i] <= trend::MAX_UTC,
            "the time lies within the years 1 to 9999");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto path = fuzz_support::scratch_file("trend/Pump1.csv", data, size);
  trend::TrendRows rows;
  try {
    rows = trend::read_csv(path);
  } catch (const std::runtime_error&) {
    return 0;  // not UTF-8, or a NUL character: a clear failure
  }
  check(rows);

  for (const auto& row : rows.data)
    for (const auto& field : row)
      if (!writes_back_unchanged(field)) return 0;
  std::string text = trend::csv_text(rows.data);
  auto again_path = fuzz_support::scratch_file(
      "trend/Pump1.again.csv", reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  trend::TrendRows again = trend::read_csv(again_path);
  require(again.data == rows.data, "a rewrite reads back as the same rows");
  require(again.meas_ts == rows.meas_ts, "a rewrite reads back as the same times");
  return 0;
}
