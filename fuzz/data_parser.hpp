/*
 * Stores each input as a scratch file, parses it from there and aborts when the parsed record
 * breaks a property. A fuzz target calls run with a file name and the kind of content; run sets
 * the time zone first, then writes, parses and hands the result to check_record. The path is part
 * of the test, since the record's tag is compared with the folder name that run chooses.
 */
#pragma once
// The measurement file reader on arbitrary content of either kind: it
// either fails with ReaderError or returns a record of the 35 keys in
// order, each of its type, whose MeasureTime is the measurement time it
// returns and whose rounded values are rounded.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "fuzz_support.hpp"
#include "picker/data_parser.hpp"
#include "trend_common/schema.hpp"
#include "util/number_text.hpp"
#include "util/text.hpp"
#include "util/time_util.hpp"

namespace fuzz_data_parser {

// NaN never equals itself, so non-finite values pass outright; a finite one passes when rounding
// it again changes nothing, as with 0.125 but not 0.1251 at three places.
inline bool rounded(double v, int places) { return !std::isfinite(v) || util::round_places(v, places) == v; }

inline void check_record(const picker::ParsedFile& parsed, std::size_t file_size, bool binary) {
  using fuzz_support::require;
  const trend::Record& r = parsed.record;
  require(r.size() == trend::RESKEYS.size(), "35 keys");
  for (std::size_t i = 0; i < r.size(); ++i) {
    require(r[i].first == trend::RESKEYS[i], "keys in record order");
    // RESDICT is read with the index of RESKEYS, so the two tables must keep the same order.
    const auto type = trend::RESDICT[i].second;
    const auto& v = r[i].second;
    require((type == trend::ValueType::Text && std::holds_alternative<std::string>(v)) ||
                (type == trend::ValueType::Whole && std::holds_alternative<std::int64_t>(v)) ||
                (type == trend::ValueType::Double && std::holds_alternative<double>(v)),
            "each value of its key's type");
    if (const auto* s = std::get_if<std::string>(&v)) require(util::is_valid_utf8(*s), "texts are UTF-8");
    if (const auto* d = std::get_if<double>(&v)) {
      const std::string& key = r[i].first;
      int places = key == "Dev_Tmp" ? 1 : 3;
      require(rounded(*d, places), "doubles are rounded to their places");
    }
  }
  require(std::get<std::string>(r[0].second) == "Pump1", "Tag is the folder's name");
  require(std::get<std::string>(r[1].second) == util::format_utc(parsed.measure_time, "%Y-%m-%dT%H:%M:%SZ"),
          "MeasureTime is the measurement time");
  // The first 512 bytes are not counted as samples and a partial last sample is dropped: 1003
  // bytes give 491 / 4 = 122.
  if (binary)
    require(std::get<std::int64_t>(r[5].second) == static_cast<std::int64_t>((file_size - 512) / 4),
            "N_Samples counts the 4-byte samples");
}

inline int run(const std::uint8_t* data, std::size_t size, const char* name, bool binary) {
  fuzz_support::use_dst_zone();
  auto path = fuzz_support::scratch_file(std::string("Pump1/") + name, data, size);
  try {
    check_record(picker::data_parser(path.string()), size, binary);
  } catch (const picker::ReaderError&) {
  }
  return 0;
}

}  // namespace fuzz_data_parser
