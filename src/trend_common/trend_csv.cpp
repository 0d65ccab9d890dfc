/*
 * Reads trend CSV text into classified lines and writes rows back as CSV. TrendLines cuts the text
 * at line ends and passes each line's bytes to the sink and to a CSV parser; the parser's fields
 * go through Fields to the same sink, and end_line then judges the line and reports the verdict.
 * Callers feed pieces in order and call finish once at the end. read_csv runs this over a whole
 * file and collects the rows, while csv_text builds the text that save_csv writes.
 */
#include "trend_common/trend_csv.hpp"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "trend_common/schema.hpp"
#include "util/csv_split.hpp"
#include "util/file.hpp"
#include "util/fs.hpp"
#include "util/number_text.hpp"
#include "util/text.hpp"
#include "util/time_util.hpp"

namespace trend {

namespace {

// Reads between `min_digits` and `max_digits` (at most 9) ASCII digits at
// `pos` and moves `pos` past them.
std::optional<int> read_number(std::string_view text, std::size_t& pos, std::size_t min_digits,
                               std::size_t max_digits) {
  const util::DigitRun run = util::read_digit_run(text, pos, max_digits);
  pos += run.digits;
  // The position has already moved when this fails, so a caller has to give up rather than try
  // another pattern from there.
  if (run.digits < min_digits) return std::nullopt;
  return static_cast<int>(run.value);
}

bool read_char(std::string_view text, std::size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

}  // namespace

std::size_t space_at(std::string_view text, std::size_t pos) {
  const util::Utf8Sequence seq = util::utf8_sequence_at(text, pos);
  return seq.length > 0 && util::is_unicode_space(seq.cp) ? seq.length : 0;
}

// Works strictly left to right with one shared position, each step starting where the last one
// stopped. "2024/1/5 7:03:09" passes; "24/1/5 7:03:09" fails at the four-digit year.
std::optional<std::int64_t> parse_measure_time(std::string_view text) {
  std::size_t pos = 0;
  util::CivilTime t;
  auto year = read_number(text, pos, 4, 4);
  if (!year || !read_char(text, pos, '/')) return std::nullopt;
  auto month = read_number(text, pos, 1, 2);
  if (!month || !read_char(text, pos, '/')) return std::nullopt;
  auto day = read_number(text, pos, 1, 2);
  if (!day) return std::nullopt;
  std::size_t spaces = 0;
  while (pos < text.size()) {
    std::size_t len = space_at(text, pos);
    if (len == 0) break;
    pos += len;
    ++spaces;
  }
  if (spaces == 0) return std::nullopt;
  auto hour = read_number(text, pos, 1, 2);
  if (!hour || !read_char(text, pos, ':')) return std::nullopt;
  auto minute = read_number(text, pos, 1, 2);
  if (!minute || !read_char(text, pos, ':')) return std::nullopt;
  auto second = read_number(text, pos, 1, 2);
  // Anything left after the seconds, even a blank, refuses the text.
  if (!second || pos != text.size()) return std::nullopt;
  t = {*year, *month, *day, *hour, *minute, *second};
  // The digit counts alone would let through dates such as 2024/02/31.
  if (!util::valid_civil(t)) return std::nullopt;
  return util::civil_to_seconds(t);
}

std::optional<std::int64_t> parse_utc_offset(std::string_view text) {
  std::optional<double> hours = util::parse_decimal(text);
  // The finite test is needed because NaN compares false with both limits and would slip past
  // them.
  if (!hours || !std::isfinite(*hours) || *hours <= -24.0 || *hours >= 24.0) return std::nullopt;
  // For example, 5.5 hours become 19,800,000,000 microseconds. Rounding to a whole number lets
  // measurement_time subtract without fractions.
  long double micros = static_cast<long double>(*hours) * 3600.0L * 1000000.0L;
  return static_cast<std::int64_t>(std::nearbyint(micros));
}

std::optional<UtcMicros> measurement_time(std::string_view field2, std::string_view field3) {
  std::optional<std::int64_t> wall = parse_measure_time(field2);
  if (!wall) return std::nullopt;
  std::optional<std::int64_t> offset = parse_utc_offset(field3);
  if (!offset) return std::nullopt;
  // The offset is how far local time is ahead of UTC: 09:00:00 with offset 9 is 00:00:00 UTC. A
  // wall time that is valid by itself can still leave the range, as 0001/01/01 00:00:00 with
  // offset 1 does.
  UtcMicros utc = *wall * 1000000 - *offset;
  if (utc < MIN_UTC || utc > MAX_UTC) return std::nullopt;
  return utc;
}

std::optional<UtcMicros> measurement_time(const std::vector<std::string>& record) {
  if (record.size() < 3) return std::nullopt;
  return measurement_time(record[1], record[2]);
}

namespace {

// A valid field 2 is at most 19 characters once each run of white space is
// one blank; a longer one is no date.
constexpr std::size_t DATE_HELD = 32;
// Field 3 is held up to this length (after the same for ASCII blanks); an
// offset written with more characters than that counts as none.
constexpr std::size_t OFFSET_HELD = 64 * 1024;
// Field 1 of a header line.
constexpr std::string_view HEADER_TAG = "Tag";
constexpr std::string_view HEADER_TIME = "MeasureTime";

}  // namespace

// The fields of the current line as the CSV reader finds them: counted,
// handed on, and the first three held as far as they can matter.
class TrendLines::Fields : public util::CsvSink {
 public:
  explicit Fields(TrendLineSink& sink) : sink_(sink), parser_(*this) {}

  void field_text(std::string_view text) override {
    sink_.field_text(field_, text);
    // Keeps at least one character beyond the tag's length when the field is longer, so "Tagged"
    // is held as "Tagg" and cannot pass for "Tag", while a huge field costs no memory.
    if (field_ == 0 && tag_.size() <= HEADER_TAG.size()) tag_.append(text.substr(0, HEADER_TAG.size() + 1));
    if (field_ == 1) hold_date(text);
    if (field_ == 2) hold_offset(text);
  }
  // During a line field_ is the index of the current field; after the last field_end it is the
  // number of fields.
  void field_end() override { ++field_; }
  void record_end() override {}

  util::CsvParser& parser() { return parser_; }
  void clear() {
    field_ = 0;
    tag_.clear();
    date_.clear();
    offset_.clear();
  }
  std::size_t count() const { return field_; }
  bool header() const { return field_ >= 2 && tag_ == HEADER_TAG && date_ == HEADER_TIME; }
  std::optional<UtcMicros> time() const {
    // The hold functions stop one character past their limit, so a size above the limit marks a
    // field that was cut off and must not be read as a time.
    if (field_ < 3 || date_.size() > DATE_HELD || offset_.size() > OFFSET_HELD) return std::nullopt;
    return measurement_time(date_, offset_);
  }

 private:
  // Field 2 with each run of white space as one blank, which reads the same.
  void hold_date(std::string_view text) {
    for (std::size_t i = 0; i < text.size() && date_.size() <= DATE_HELD;) {
      if (std::size_t space = space_at(text, i)) {
        // Looking at the last held character, not at this piece alone, also joins white space that
        // was split between two pieces.
        if (date_.empty() || date_.back() != ' ') date_ += ' ';
        i += space;
      } else {
        date_ += text[i++];
      }
    }
  }
  // Field 3 with each run of ASCII blanks as one blank, which reads the same.
  void hold_offset(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\v\f";
    for (std::size_t i = 0; i < text.size() && offset_.size() <= OFFSET_HELD; ++i) {
      if (blanks.find(text[i]) == std::string_view::npos)
        offset_ += text[i];
      else if (offset_.empty() || offset_.back() != ' ')
        offset_ += ' ';
    }
  }

  TrendLineSink& sink_;
  util::CsvParser parser_;
  std::size_t field_ = 0;
  std::string tag_, date_, offset_;
};

TrendLines::TrendLines(TrendLineSink& sink, bool of_header_width)
    : sink_(sink), fields_(std::make_unique<Fields>(sink)), of_header_width_(of_header_width) {}

// Defined here because unique_ptr needs the complete Fields type to delete it, and the header only
// declares that class.
TrendLines::~TrendLines() = default;

std::size_t TrendLines::width() const { return width_; }

void TrendLines::feed(std::string_view text) {
  // Checked before anything else, so no part of a refused piece reaches the sink.
  if (text.find('\0') != std::string_view::npos) throw std::invalid_argument("line contains NUL");
  std::size_t pos = 0;
  if (after_cr_ && !text.empty()) {
    if (text[0] == '\n') pos = 1;  // the LF of a CR LF split between two pieces
    after_cr_ = false;
  }
  while (pos < text.size()) {
    std::size_t i = pos, le = 0;
    while (i < text.size() && (le = util::csv_line_end_at(text, i)) == 0) ++i;
    if (i > pos) {
      const std::string_view piece = text.substr(pos, i - pos);
      // State is kept across calls, since a line may span several pieces and ends only at a line
      // end or in finish.
      in_line_ = true;
      blank_only_ = blank_only_ && piece.find_first_not_of(" \t") == std::string_view::npos;
      sink_.line_bytes(piece);
      fields_->parser().feed(piece);
    }
    if (i == text.size()) break;
    end_line();
    // A CR as the last byte ends its line at once. The flag lets the next piece drop a leading LF:
    // "a\r" then "\nb" gives two lines, with no blank one between.
    after_cr_ = le == 1 && text[i] == '\r' && i + 1 == text.size();
    pos = i + le;
  }
}

void TrendLines::finish() {
  // Text that ended with a line end has no open line, so no extra blank line is reported.
  if (in_line_) end_line();
  after_cr_ = false;
}

void TrendLines::end_line() {
  LineVerdict verdict;
  verdict.number = ++number_;
  // The quote state has to be read before finish closes the record, and the field count after it,
  // when the last field has ended.
  const bool open_quote = fields_->parser().in_quoted_field();
  fields_->parser().finish();
  verdict.fields = fields_->count();
  if (!in_line_ || blank_only_) {
    verdict.kind = LineKind::blank;
  } else if (!open_quote && fields_->header()) {
    verdict.kind = LineKind::header;
    if (verdict.number == 1) width_ = verdict.fields;
  } else if (std::optional<UtcMicros> t = fields_->time();
             t && !open_quote && (width_ == 0 || !of_header_width_ || verdict.fields == width_)) {
    verdict.kind = LineKind::row;
    verdict.time = t;
  } else {
    verdict.kind = LineKind::unreadable;
  }
  sink_.line_end(verdict);
  // Reset only after the sink has its verdict, so the next line starts with no fields or held
  // text.
  fields_->clear();
  in_line_ = false;
  blank_only_ = true;
}

namespace {

// Collects the rows whole, for read_csv.
class RowCollector : public TrendLineSink {
 public:
  explicit RowCollector(TrendRows& rows) : rows_(rows) {}
  void field_text(std::size_t index, std::string_view text) override {
    // Empty fields deliver no text, so indexes can jump. For "a,,b," only 0 and 2 arrive; this
    // leaves an empty field 1, and the resize to the verdict's four fields adds the last one.
    if (record_.size() <= index) record_.resize(index + 1);
    record_[index].append(text);
  }
  void line_end(const LineVerdict& verdict) override {
    if (verdict.kind == LineKind::row) {
      record_.resize(verdict.fields);
      rows_.data.push_back(std::move(record_));
      rows_.meas_ts.push_back(*verdict.time);
    } else if (verdict.kind == LineKind::unreadable) {
      rows_.unreadable.add(verdict.number);
    }
    // Drops the text of lines that were no row and gives the moved-from vector a known empty
    // state.
    record_.clear();
  }

 private:
  TrendRows& rows_;
  std::vector<std::string> record_;
};

}  // namespace

TrendRows read_csv(const std::filesystem::path& path, bool of_header_width) {
  std::string bytes = util::read_file(path);
  if (!util::is_valid_utf8(bytes)) {
    throw std::runtime_error("cannot decode \"" + util::path_text(path) + "\": not valid UTF-8");
  }
  std::string_view text = bytes;
  if (text.substr(0, trend::U16_BOM.size()) == trend::U16_BOM) text.remove_prefix(trend::U16_BOM.size());
  TrendRows rows;
  RowCollector collector(rows);
  TrendLines lines(collector, of_header_width);
  try {
    lines.feed(text);
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error("cannot read \"" + util::path_text(path) + "\": " + e.what());
  }
  // Must come before width is read, because a header without a line end is judged only here.
  lines.finish();
  rows.width = lines.width();
  return rows;
}

void append_csv_field(std::string& out, std::string_view text) {
  // The first pass only decides whether plain copying will do. Line ends alone force a rewrite but
  // no quotes; a"b,c is written as "a""b,c".
  bool quote = false;
  std::size_t line_ends = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::size_t le = util::csv_line_end_at(text, i)) {
      ++line_ends;
      i += le - 1;
    } else if (text[i] == ',' || text[i] == '"') {
      quote = true;
    }
  }
  if (!quote && line_ends == 0) {
    out += text;
    return;
  }
  if (quote) out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::size_t le = util::csv_line_end_at(text, i)) {
      // Each line end character becomes one blank (CR LF two).
      out += le == 2 && text[i] == '\r' ? "  " : " ";
      i += le - 1;
    } else {
      if (text[i] == '"') out += '"';
      out += text[i];
    }
  }
  if (quote) out += '"';
}

std::string csv_header() {
  std::string header;
  for (std::string_view key : trend::RESKEYS) {
    if (!header.empty()) header += ',';
    header += key;
    // Puts the offset third, where measurement_time looks for it in a row.
    if (key == "MeasureTime") header += ",UTC_Offset";
  }
  return header;
}

std::size_t csv_header_width() { return trend::RESKEYS.size() + 1; }

std::string csv_text(const std::vector<std::vector<std::string>>& data) {
  std::string text(trend::U16_BOM);
  text += csv_header();
  text += "\r\n";
  // Rows are written with the fields they have, without a check against the header's width.
  for (const auto& row : data) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) text += ',';
      append_csv_field(text, row[i]);
    }
    text += "\r\n";
  }
  return text;
}

void save_csv(const std::filesystem::path& path, const std::vector<std::vector<std::string>>& data) {
  util::atomic_write(path, csv_text(data));
}

std::string utc_fmt(UtcMicros t) {
  // Rounds down also before 1970, where plain division would round towards zero: -1 microsecond
  // becomes second -1, that is 1969-12-31 23:59:59.
  std::int64_t seconds = t >= 0 ? t / 1000000 : -((-t + 999999) / 1000000);
  util::CivilTime c = util::seconds_to_civil(seconds);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
  return buf;
}

}  // namespace trend
