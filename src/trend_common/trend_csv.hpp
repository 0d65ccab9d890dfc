#pragma once
// The trend CSV file: reading its measurement rows and rewriting it.

#include <cstdint>
#include <filesystem>
#include <memory>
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

/// How many unreadable lines a reader names by their numbers; the rest are
/// only counted.
inline constexpr std::size_t NAMED_LINES = 10;

/// Lines of a trend file that no reader can take as a row (see TrendLines):
/// how many, and the numbers of the first NAMED_LINES of them.
struct UnreadableLines {
  std::size_t count = 0;
  std::vector<std::uint64_t> first;
  void add(std::uint64_t number) {
    ++count;
    if (first.size() < NAMED_LINES) first.push_back(number);
  }
};

/// What read_csv returns: the measurement rows in file order, each as its
/// field texts, and the UTC time of each row (equal lengths); and the lines
/// that were no row.
struct TrendRows {
  std::vector<std::vector<std::string>> data;
  std::vector<UtcMicros> meas_ts;
  UnreadableLines unreadable;
  std::size_t width = 0;  ///< fields of the header line that began the file; 0 without one
};

/// What one line of a trend file is.
enum class LineKind {
  blank,       ///< empty, or blanks and tabs only: no data
  header,      ///< first field "Tag", second "MeasureTime": the header line
  row,         ///< a measurement row of the header's width
  unreadable,  ///< anything else: kept as it stands
};

/// One line of a trend file, once it has ended.
struct LineVerdict {
  LineKind kind = LineKind::blank;
  std::uint64_t number = 0;       ///< 1 for the first line
  std::size_t fields = 0;         ///< fields the line holds
  std::optional<UtcMicros> time;  ///< the UTC time of a row
};

/// Receives what TrendLines finds.
class TrendLineSink {
 public:
  virtual ~TrendLineSink() = default;
  /// The bytes of the current line as they stand in the file, without its
  /// line end; a line may come in several pieces.
  virtual void line_bytes(std::string_view) {}
  /// Text of field `index` of the current line, quotes resolved; one field
  /// may come in several pieces, an empty field in none.
  virtual void field_text(std::size_t, std::string_view) {}
  /// The current line has ended.
  virtual void line_end(const LineVerdict& verdict) = 0;
};

/// The reader of the trend files. The text is split into lines at every line
/// end of the CSV reader's rules (CR, LF, CR LF, VT, FF, 0x1C-0x1E, NEL,
/// U+2028, U+2029), inside quotes or not: a row is one line, and no line is
/// ever joined to the next. Each line is then read by itself as one CSV
/// record. A line is a row when no quoted field is left open at its end, it
/// has as many fields as the header line that began the file (at least
/// three when the file began with no header line), and its fields 2 and 3
/// give a measurement time (measurement_time). Blank lines and header lines
/// carry no data; every other line is unreadable, and what reads the file
/// keeps it as it stands. With `of_header_width` false, a line of any width
/// of three fields or more with a measurement time is a row (for readers
/// that find the values of older rows whose texts added fields).
class TrendLines {
 public:
  explicit TrendLines(TrendLineSink& sink, bool of_header_width = true);
  ~TrendLines();
  TrendLines(const TrendLines&) = delete;
  TrendLines& operator=(const TrendLines&) = delete;
  /// The next piece of the decoded UTF-8 text (the byte-order mark already
  /// left out), ending at a character boundary. Throws
  /// std::invalid_argument when it holds a NUL character.
  void feed(std::string_view text);
  /// The text has ended; a last line without a line end ends here.
  void finish();
  /// Fields of the header line that began the text; 0 without one.
  std::size_t width() const;

 private:
  class Fields;
  void end_line();
  TrendLineSink& sink_;
  std::unique_ptr<Fields> fields_;
  std::uint64_t number_ = 0;
  bool after_cr_ = false;
  bool in_line_ = false;     // the current line has bytes
  bool blank_only_ = true;   // ... and they are blanks and tabs only
  bool of_header_width_;
  std::size_t width_ = 0;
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
/// start skipped), read by TrendLines (`of_header_width` as there): the
/// rows, and the count and numbers of the unreadable lines. Throws
/// util::IoError when the file cannot be read and std::runtime_error (naming
/// the file) when it is not UTF-8 or holds a NUL character.
TrendRows read_csv(const std::filesystem::path& path, bool of_header_width = false);

/// Appends `text` to `out` as one CSV field that the reader (and any
/// spreadsheet) reads back as one field: every character that ends a line
/// for the reader (CR, LF, VT, FF, 0x1C-0x1E, NEL, U+2028, U+2029) becomes a
/// blank, so that a row is always one line; then the field is enclosed in
/// double quotes, inner ones doubled, exactly when it holds a comma or a
/// double quote. Any other text is appended unchanged.
void append_csv_field(std::string& out, std::string_view text);

/// The header line of a rewritten file, without the byte-order mark and the
/// line end: the record keys with "UTC_Offset" after "MeasureTime".
std::string csv_header();

/// The fields of csv_header().
std::size_t csv_header_width();

/// The complete text that save_csv writes for `data`.
std::string csv_text(const std::vector<std::vector<std::string>>& data);

/// Replaces the content of the file at `path` with the byte-order mark, the
/// header and the rows of `data` (fields written by append_csv_field, joined
/// by ","), CR LF
/// after every line. Written to a temporary file and renamed over the file,
/// keeping its permission bits; a symbolic link at `path` is replaced
/// itself, never the file it points to. Throws util::IoError; on a failure
/// the file keeps its previous content.
void save_csv(const std::filesystem::path& path, const std::vector<std::vector<std::string>>& data);

/// "%Y-%m-%d %H:%M:%S" of a UTC instant (the fraction of a second dropped).
std::string utc_fmt(UtcMicros t);

}  // namespace trend
