// The trend CSV reader on arbitrary file content. Beyond not crashing:
// every row it returns is a measurement row whose time it reports, and
// rows that the rewrite can write back unchanged (no field with a comma, a
// line end or a leading double quote) read back the same after a rewrite.
// The streaming trim pass fails where the reader fails, leaving the file,
// and otherwise writes and counts what the reader, the age filter and the
// writer give; the record parser fed in two pieces gives the same records.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "trend_common/trend_csv.hpp"
#include "trend_common/trend_csv_trim.hpp"
#include "util/csv_split.hpp"
#include "util/fs.hpp"

namespace {

using fuzz_support::require;

bool writes_back_unchanged(const std::string& field) {
  if (!field.empty() && field.front() == '"') return false;
  for (std::size_t i = 0; i < field.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(field[i]);
    if (c == ',' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || (c >= 0x1c && c <= 0x1e)) return false;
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

void check_pieces(std::string_view text) {
  if (text.size() < 2) return;
  // Cut at a character boundary chosen by the input itself.
  std::size_t cut = static_cast<unsigned char>(text[0]) * text.size() / 256;
  while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
  util::CsvRecordCollector collect;
  util::CsvParser parser(collect);
  parser.feed(text.substr(0, cut));
  parser.feed(text.substr(cut));
  parser.finish();
  require(collect.records == util::split_csv_records(text), "pieces give the records of the whole text");
}

// The trim pass with an age limit at the time of the middle row (or none).
void check_trim(const std::filesystem::path& path, const trend::TrendRows* rows) {
  const std::string before = util::read_file(path);
  trend::UtcMicros limit = rows && !rows->meas_ts.empty() ? rows->meas_ts[rows->meas_ts.size() / 2] : 0;
  trend::TrimCounts counts;
  try {
    counts = trend::trim_csv(path, limit, [](const trend::TrimCounts&) {});
  } catch (const std::runtime_error&) {
    require(rows == nullptr, "the trim pass fails only where the reader fails");
    require(util::read_file(path) == before, "a failed trim leaves the file");
    return;
  }
  require(rows != nullptr, "the trim pass fails where the reader fails");
  std::vector<std::vector<std::string>> kept;
  for (std::size_t i = 0; i < rows->data.size(); ++i)
    if (rows->meas_ts[i] >= limit) kept.push_back(rows->data[i]);
  require(counts.rows_read == rows->data.size() && counts.rows_kept == kept.size(), "the trim counts the rows");
  require(util::read_file(path) == trend::csv_text(kept), "the trim writes the retained rows");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto path = fuzz_support::scratch_file("trend/Pump1.csv", data, size);
  trend::TrendRows rows;
  try {
    rows = trend::read_csv(path);
  } catch (const std::runtime_error&) {
    check_trim(path, nullptr);
    return 0;  // not UTF-8, or a NUL character: a clear failure
  }
  check(rows);
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.substr(0, 3) == "\xEF\xBB\xBF") input.remove_prefix(3);
  check_pieces(input);
  check_trim(path, &rows);

  for (const auto& row : rows.data)
    for (const auto& field : row)
      if (!writes_back_unchanged(field)) return 0;
  std::string text = trend::csv_text(rows.data);
  auto again_path = fuzz_support::scratch_file("trend/Pump1.again.csv",
                                               reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  trend::TrendRows again = trend::read_csv(again_path);
  require(again.data == rows.data, "a rewrite reads back as the same rows");
  require(again.meas_ts == rows.meas_ts, "a rewrite reads back as the same times");
  return 0;
}
