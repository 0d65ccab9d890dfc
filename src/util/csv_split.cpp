#include "util/csv_split.hpp"

#include <stdexcept>

namespace util {

namespace {

// Length of the line end that starts at text[i], or 0 when none does. The
// text is well-formed UTF-8, so the multi-byte ends cannot match inside
// another character.
std::size_t line_end_at(std::string_view text, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  switch (c) {
    case '\r':
      return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    case '\n':
    case 0x0B:
    case 0x0C:
    case 0x1C:
    case 0x1D:
    case 0x1E:
      return 1;
    case 0xC2:
      return i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85 ? 2 : 0;
    case 0xE2:
      if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
        const unsigned char c2 = static_cast<unsigned char>(text[i + 2]);
        if (c2 == 0xA8 || c2 == 0xA9) return 3;
      }
      return 0;
    default:
      return 0;
  }
}

}  // namespace

std::vector<CsvRecord> split_csv_records(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    throw std::invalid_argument("line contains NUL");
  }
  std::vector<CsvRecord> records;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    CsvRecord record;
    // An empty line: a record without fields.
    if (std::size_t le = line_end_at(text, i)) {
      records.push_back(std::move(record));
      i += le;
      continue;
    }
    // One record: fields until a line end or the end of the text.
    while (true) {
      std::string field;
      if (i < n && text[i] == '"') {
        ++i;
        while (i < n) {
          if (text[i] == '"') {
            if (i + 1 < n && text[i + 1] == '"') {
              field += '"';
              i += 2;
              continue;
            }
            ++i;  // the closing quote
            break;
          }
          field += text[i++];
        }
      }
      // Unquoted text, or what follows a closing quote.
      std::size_t start = i;
      while (i < n && text[i] != ',' && line_end_at(text, i) == 0) ++i;
      field.append(text.substr(start, i - start));
      record.push_back(std::move(field));
      if (i < n && text[i] == ',') {
        ++i;
        continue;  // a comma at the end of the text still opens an empty field
      }
      if (i < n) i += line_end_at(text, i);
      break;
    }
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace util
