/*
 * Splits CSV text with a state machine that can stop at the end of one piece and go on in the
 * next. CsvParser keeps only its state and a flag for a trailing CR; field text goes straight to
 * the sink, which joins the pieces. split_csv_records runs the same parser over a whole text with
 * a collecting sink. finish() must follow the last feed(), or a record without a final line end is
 * never reported.
 */
#include "util/csv_split.hpp"

#include <stdexcept>

namespace util {

std::size_t csv_line_end_at(std::string_view text, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  switch (c) {
    case '\r': return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    case '\n':
    case 0x0B:
    case 0x0C:
    case 0x1C:
    case 0x1D:
    case 0x1E: return 1;
    case 0xC2: return i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85 ? 2 : 0;
    case 0xE2:
      if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
        const unsigned char c2 = static_cast<unsigned char>(text[i + 2]);
        if (c2 == 0xA8 || c2 == 0xA9) return 3;
      }
      return 0;
    default: return 0;
  }
}

void CsvParser::feed(std::string_view text) {
  // The whole piece is checked first, so a piece with a NUL sends nothing to the sink, though
  // earlier pieces already have.
  if (text.find('\0') != std::string_view::npos) {
    throw std::invalid_argument("line contains NUL");
  }
  const std::size_t n = text.size();
  std::size_t i = 0;
  if (after_cr_ && n > 0) {
    // The CR has already ended the record, so in "a\r" followed by "\nb" this LF is skipped
    // instead of giving an empty record.
    if (text[0] == '\n') i = 1;
    after_cr_ = false;
  }
  // Ends the record at the line end at i and steps over it.
  auto end_record = [&](std::size_t line_end) {
    sink_.record_end();
    state_ = State::RecordStart;
    i += line_end;
    // Set only when the piece stops right after a lone CR; a complete CR LF leaves an LF as the
    // last byte.
    after_cr_ = i == n && text[i - 1] == '\r';
  };
  while (i < n) {
    switch (state_) {
      case State::RecordStart:
        // An empty line: a record without fields.
        if (std::size_t le = csv_line_end_at(text, i)) {
          end_record(le);
          break;
        }
        // Only the state changes; the same byte is looked at again as the start of a field.
        state_ = State::FieldStart;
        break;
      case State::FieldStart:
        if (text[i] == '"') {
          state_ = State::Quoted;
          ++i;
        } else {
          state_ = State::Unquoted;
        }
        break;
      case State::Unquoted: {
        // Unquoted text, or what follows a closing quote.
        std::size_t start = i;
        std::size_t le = 0;
        while (i < n && text[i] != ',' && (le = csv_line_end_at(text, i)) == 0) ++i;
        if (i > start) sink_.field_text(text.substr(start, i - start));
        // The field stays open at the end of a piece, for the next feed() to extend or finish() to
        // close.
        if (i == n) break;
        sink_.field_end();
        if (text[i] == ',') {
          state_ = State::FieldStart;  // a comma at the end of the text still opens an empty field
          ++i;
        } else {
          end_record(le);
        }
        break;
      }
      case State::Quoted: {
        std::size_t start = i;
        while (i < n && text[i] != '"') ++i;
        if (i > start) sink_.field_text(text.substr(start, i - start));
        if (i == n) break;
        // Whether this quote closes the field depends on the next byte, which may come only with
        // the next piece.
        state_ = State::QuoteInQuoted;
        ++i;
        break;
      }
      case State::QuoteInQuoted:
        // A doubled quote stands for one; any other character follows the
        // closing quote.
        if (text[i] == '"') {
          sink_.field_text("\"");
          state_ = State::Quoted;
          ++i;
        } else {
          // The byte is not consumed here, so a comma or line end gets its usual handling, and
          // "a"b gives the field ab.
          state_ = State::Unquoted;
        }
        break;
    }
  }
}

void CsvParser::finish() {
  // After "a," the state is FieldStart, so a second, empty field is reported; after a final line
  // end nothing is added.
  if (state_ != State::RecordStart) {
    sink_.field_end();
    sink_.record_end();
  }
  state_ = State::RecordStart;
  after_cr_ = false;
}

void CsvRecordCollector::field_end() {
  record_.push_back(std::move(field_));
  // A moved-from string has no guaranteed content, so it is cleared before the next field is
  // appended.
  field_.clear();
}

void CsvRecordCollector::record_end() {
  records.push_back(std::move(record_));
  record_.clear();
}

std::vector<CsvRecord> split_csv_records(std::string_view text) {
  CsvRecordCollector collector;
  CsvParser parser(collector);
  parser.feed(text);
  parser.finish();
  // A member of a local object is not moved implicitly on return; without std::move all records
  // would be copied.
  return std::move(collector.records);
}

}  // namespace util
