#pragma once
// The summary record schema: source keys of the measurement files, the
// record keys in their order, and their types.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace trend {

enum class ValueType { Text, Whole, Double };

/// One row of CSV_DICT: a source key, its type, its combine factor (none:
/// stored as is) and the record key that receives it.
struct SourceKey {
  std::string_view source;
  ValueType type;
  std::optional<double> factor;
  std::string_view record;
};

/// The 39 source keys in their fixed order.
extern const std::array<SourceKey, 39> CSV_DICT;

/// The 35 record keys in record order: Tag, MeasureTime, then the record
/// keys of CSV_DICT at their first appearance.
extern const std::array<std::string_view, 35> RESKEYS;

/// The type of each record key, in RESKEYS order.
extern const std::array<std::pair<std::string_view, ValueType>, 35> RESDICT;

/// The names of the first 52 header doubles of a binary measurement file.
extern const std::array<std::string_view, 52> DBL_DATAKEY;

/// U+FEFF as UTF-8.
inline constexpr std::string_view U16_BOM = "\xEF\xBB\xBF";

/// Looks a source key up in CSV_DICT; nullptr when it is none.
const SourceKey* find_source_key(std::string_view source);

/// A record value: text, whole number or double.
using Value = std::variant<std::string, std::int64_t, double>;

/// An ordered record: key order is part of every format it reaches.
using Record = std::vector<std::pair<std::string, Value>>;

}  // namespace trend
