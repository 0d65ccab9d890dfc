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

/// Length of the line end of the reader's rules that starts at text[i]
/// (2 for CR LF and NEL, 3 for U+2028 and U+2029, 1 for the others), or 0
/// when none does. In well-formed UTF-8 the multi-byte ends cannot match
/// inside another character.
std::size_t csv_line_end_at(std::string_view text, std::size_t i);

/// Receives the records that CsvParser finds, piece by piece.
class CsvSink {
 public:
  virtual ~CsvSink() = default;
  /// Text of the current field, with quotes already resolved; one field may
  /// come in several pieces.
  virtual void field_text(std::string_view text) = 0;
  /// The current field is complete (it may have had no text at all).
  virtual void field_end() = 0;
  /// The current record is complete; after an empty line, without any field.
  virtual void record_end() = 0;
};

/// A sink that keeps every record whole, in order.
class CsvRecordCollector : public CsvSink {
 public:
  void field_text(std::string_view text) override { field_.append(text); }
  void field_end() override;
  void record_end() override;
  std::vector<CsvRecord> records;

 private:
  CsvRecord record_;
  std::string field_;
};

/// The reader of split_csv_records for text that comes in pieces, so that
/// no more than a piece is held: feed() the text in order, then finish().
/// A line end split across two pieces (CR, then LF) counts once.
class CsvParser {
 public:
  explicit CsvParser(CsvSink& sink) : sink_(sink) {}
  /// The next piece of decoded UTF-8 text; it must end at a character
  /// boundary. Throws std::invalid_argument when it holds a NUL character.
  void feed(std::string_view text);
  /// The text has ended: an open field and record end here.
  void finish();
  /// True while a quoted field is open (its closing quote not yet seen).
  bool in_quoted_field() const { return state_ == State::Quoted; }

 private:
  enum class State { RecordStart, FieldStart, Unquoted, Quoted, QuoteInQuoted };
  CsvSink& sink_;
  State state_ = State::RecordStart;
  bool after_cr_ = false;  ///< the last piece ended with a CR line end
};

}  // namespace util
