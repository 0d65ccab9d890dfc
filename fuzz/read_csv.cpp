// The trend CSV reader on arbitrary file content. Beyond not crashing:
// every row it returns is a measurement row of the header's width whose
// time it reports, and the rows of the current header's width read back the
// same after a rewrite (which quotes what needs it). The streaming trim pass
// fails where the reader fails, leaving the file, and otherwise counts what
// the reader counts and writes one line for each retained row and each
// unreadable line; the record parser fed in two pieces gives the same
// records.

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

void check(const trend::TrendRows& rows) {
  require(rows.data.size() == rows.meas_ts.size(), "one time per row");
  for (std::size_t i = 0; i < rows.data.size(); ++i) {
    require(rows.data[i].size() >= 3, "a measurement row has three fields or more");
    require(rows.width == 0 || rows.data[i].size() == rows.width, "a row has the header's width");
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
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows->data.size(); ++i) kept += rows->meas_ts[i] >= limit ? 1 : 0;
  require(counts.rows_read == rows->data.size() && counts.rows_kept == kept, "the trim counts the rows");
  require(counts.unreadable.count == rows->unreadable.count, "the trim counts the unreadable lines");
  const std::string after = util::read_file(path);
  std::size_t lines = 0;
  for (std::size_t at = after.find("\r\n"); at != std::string::npos; at = after.find("\r\n", at + 2)) ++lines;
  require(lines == 1 + kept + rows->unreadable.count, "the trim writes the header, the kept rows and lines");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto path = fuzz_support::scratch_file("trend/Pump1.csv", data, size);
  trend::TrendRows rows;
  try {
    rows = trend::read_csv(path, true);
  } catch (const std::runtime_error&) {
    check_trim(path, nullptr);
    return 0;  // not UTF-8, or a NUL character: a clear failure
  }
  check(rows);
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.substr(0, 3) == "\xEF\xBB\xBF") input.remove_prefix(3);
  check_pieces(input);
  check_trim(path, &rows);

  // A rewrite has the current header: the rows of its width read back.
  const std::size_t width = trend::csv_header_width();
  std::vector<std::vector<std::string>> expected;
  std::vector<trend::UtcMicros> expected_ts;
  for (std::size_t i = 0; i < rows.data.size(); ++i) {
    if (rows.data[i].size() != width) continue;
    expected.push_back(rows.data[i]);
    expected_ts.push_back(rows.meas_ts[i]);
  }
  std::string text = trend::csv_text(rows.data);
  auto again_path = fuzz_support::scratch_file("trend/Pump1.again.csv",
                                               reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  trend::TrendRows again = trend::read_csv(again_path, true);
  require(again.data == expected, "a rewrite reads back as the same rows");
  require(again.meas_ts == expected_ts, "a rewrite reads back as the same times");
  return 0;
}
