#pragma once
// Splitting CSV text into records of fields, with the reading rules of the
// trend CSV files (see split_csv_records).

#include <string>
#include <string_view>
#include <vector>

namespace util {

/// One CSV record: its fields in order (an empty line gives no fields).
using CsvRecord = std::vector<std::string>;

/// Splits decoded UTF-8 text into records.
///
/// - Fields are separated by ",". A record ends at a line end outside a
///   quoted field: CR, LF, CR LF, VT, FF, U+001C..U+001E, NEL, U+2028 and
///   U+2029. A final line end does not start an empty last record.
/// - A field that begins with a double quote is quoted: it runs to the next
///   double quote that is not doubled; a doubled quote inside stands for one
///   quote, and commas and line ends (kept as they are) belong to the field.
///   Text between the closing quote and the next comma or line end is
///   appended to the field, quotes included. A quoted field still open at the
///   end of the text ends there.
/// - A double quote inside a field that did not begin with one is an
///   ordinary character. Nothing is trimmed.
/// - An empty line is a record without fields.
///
/// Throws std::invalid_argument when the text holds a NUL character.
std::vector<CsvRecord> split_csv_records(std::string_view text);

}  // namespace util
