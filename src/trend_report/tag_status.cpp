/*
 * Turns one tag's trend CSV into its status row and chart rows. read_series feeds the text to a
 * SeriesSink, which keeps the wanted columns as numbers and the newest row as text; tag_status
 * then puts the rows in time order, judges the last day, compares it with earlier spans and builds
 * the panels. Both steps share the column layout of wanted_columns, so a series has to be read
 * with the columns made from the same keys that tag_status gets. read_tag_status runs the two
 * steps and turns a failure into a status with an error text, and worse_first orders the finished
 * statuses.
 */
#include "trend_report/tag_status.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <numeric>
#include <span>
#include <stdexcept>

#include "trend_common/schema.hpp"
#include "trend_common/trend_csv.hpp"
#include "trend_report/reduce.hpp"
#include "util/csv_split.hpp"
#include "util/file.hpp"
#include "util/fs.hpp"
#include "util/number_text.hpp"
#include "util/text.hpp"

namespace trend_report {

namespace {

// The fixed columns of wanted_columns.
constexpr std::size_t AXIS_X = 0, VECTOR_SUM = 3, SUPPLY = 4, SIGNAL = 5, FIRST_KEY = 6;

// A gap in a chart is an interval longer than this many times the usual one
// (and than GAP_MIN_SECONDS).
constexpr std::int64_t GAP_FACTOR = 5;
constexpr std::int64_t GAP_MIN_SECONDS = 3600;

// Split once, on the first call, and kept for the whole run; the positions in this list are the
// column numbers used throughout.
const std::vector<std::string>& header_columns() {
  static const std::vector<std::string> columns = [] {
    const std::string header = trend::csv_header();
    std::vector<std::string> out;
    for (std::string_view name : util::split_all(header, ",")) out.emplace_back(name);
    return out;
  }();
  return columns;
}

// A name that the header lacks gives column 0 and no error, so keys have to be checked against
// column_of before they get here.
std::size_t required_column(std::string_view key) {
  std::optional<std::size_t> column = column_of(key);
  return column ? *column : 0;
}

// Rounds towards minus infinity, where plain division would round towards zero: -1500000 gives -2,
// and -1000000 stays -1.
std::int64_t floor_seconds(std::int64_t micros) {
  return micros >= 0 ? micros / 1000000 : -((-micros + 999999) / 1000000);
}

template <typename Text>
std::optional<std::string_view> field_in(std::span<const Text> row, std::size_t column) {
  // In a row with extra fields, the columns after FileName are counted from the end, since the
  // surplus commas lie before them. With a header of 20 columns and a row of 22, column 10 is read
  // from row[22 - (20 - 10)], which is row[12]. Columns up to FileName are still read from the
  // front, and a short row gives nothing for the columns it lacks.
  const std::size_t count = header_columns().size();
  if (row.size() > count && column > required_column("FileName")) return row[row.size() - (count - column)];
  if (column < row.size()) return row[column];
  return std::nullopt;
}

// Ident is field 4; commas inside Ident or FileName added the fields beyond
// the header's count, and they are taken as Ident's.
std::string ident_of(const std::vector<std::string>& row) {
  const std::size_t ident = required_column("Ident");
  if (row.size() <= ident) return "";
  // Two surplus fields mean that three pieces are joined again with their commas. The index stays
  // inside the row because ident is a header position and extra is what the row has beyond the
  // header.
  const std::size_t extra = row.size() > header_columns().size() ? row.size() - header_columns().size() : 0;
  std::string text = row[ident];
  for (std::size_t i = 1; i <= extra; ++i) text += "," + row[ident + i];
  return text;
}

// The number of a plain decimal ("-12.5", blanks around): the same value
// as util::parse_decimal, without its copy; nothing for any other text,
// which then goes the long way.
std::optional<double> plain_decimal(std::string_view text) {
  text = util::strip_ascii(text);
  const bool negative = !text.empty() && text.front() == '-';
  // The sign is taken off by hand because from_chars accepts no leading plus. A second sign then
  // fails the character check below, as does an exponent.
  if (negative || (!text.empty() && text.front() == '+')) text.remove_prefix(1);
  std::size_t digits = 0, points = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && points == 0) {
      ++points;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number out of double's range is also refused here and left to the slower parser.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

// NaN stands for a missing or unreadable value, so that a row still adds one entry to each column.
// The quick parser comes first; text it refuses goes through field_number, which also turns
// infinities into nothing.
double value_of(std::optional<std::string_view> field) {
  if (!field) return std::nan("");
  if (std::optional<double> v = plain_decimal(*field)) return *v;
  return field_number(field).value_or(std::nan(""));
}

bool is_ascii(std::string_view bytes) {
  // Collects the bits of all bytes and tests the top one once at the end; any byte of 0x80 or more
  // sets it. Empty text counts as ASCII.
  unsigned char any = 0;
  for (char c : bytes) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

// One field of the current record: a view of the text while it came in one
// piece, else its own copy.
struct Field {
  // Counts while owned is false; once the field has come in a second piece, own holds the whole
  // text instead.
  std::string_view view;
  std::string own;
  bool started = false, owned = false;
};

// Keeps the wanted columns of the measurement rows as numbers, and the
// fields of the newest one. The fields of a record are views of the text
// being read (which outlives the reading) unless quotes split them.
class SeriesSink : public util::CsvSink {
 public:
  // The column list is kept by reference and has to outlive the sink. Rows are accepted up to and
  // including now plus the margin, held in microseconds like the row times.
  SeriesSink(const std::vector<std::size_t>& columns, std::int64_t now)
      : columns_(columns), limit_(static_cast<std::int64_t>(now + FUTURE_MARGIN_SECONDS) * 1000000) {
    series.values.resize(columns.size());
  }
  void field_text(std::string_view text) override {
    // The slots are reused from record to record, so the vector grows only when a record has more
    // fields than any before it.
    if (count_ == fields_.size()) fields_.emplace_back();
    Field& f = fields_[count_];
    if (!f.started) {
      f.view = text;
      f.started = true;
      return;
    }
    // The second piece of a field: the first one is copied before the new text is added, because
    // one view cannot span two separate pieces.
    if (!f.owned) {
      f.own.assign(f.view);
      f.owned = true;
    }
    f.own.append(text);
  }
  void field_end() override {
    // A field without any text gets no field_text call, so its slot may have to be made here.
    if (count_ == fields_.size()) fields_.emplace_back();
    ++count_;
  }
  void record_end() override {
    // Has to run before the slots are reset, since it reads their views and copies.
    take();
    for (std::size_t i = 0; i < count_; ++i) {
      fields_[i].view = {};
      // The old text in own may stay: with owned false it is not read, and the next assign
      // replaces it.
      fields_[i].started = fields_[i].owned = false;
    }
    count_ = 0;
  }
  /// The series, with the newest row's fields copied out.
  TagSeries finish() {
    // The views still point into the text that was fed in, so this has to be called while that
    // text is alive. The series is moved out, which makes it the last call on a sink.
    if (!newest_copied_) series.newest.assign(newest_views_.begin(), newest_views_.end());
    return std::move(series);
  }
  TagSeries series;

 private:
  // Decides whether the current record is a measurement. The time comes from fields 1 and 2, hence
  // the minimum of three fields; a record without a valid time is dropped uncounted, while one
  // dated too far ahead adds to future_rows.
  void take() {
    if (count_ < 3) return;
    auto text_of = [&](std::size_t i) { return fields_[i].owned ? std::string_view(fields_[i].own) : fields_[i].view; };
    std::optional<trend::UtcMicros> t = trend::measurement_time(text_of(1), text_of(2));
    if (!t) return;
    if (*t > limit_) {
      ++series.future_rows;
      return;
    }
    views_.resize(count_);
    bool owned = false;
    // Views of own copies are taken now: a copy moves when fields_ grows.
    for (std::size_t i = 0; i < count_; ++i) {
      views_[i] = fields_[i].owned ? std::string_view(fields_[i].own) : fields_[i].view;
      owned = owned || fields_[i].owned;
    }
    const std::span<const std::string_view> row(views_.data(), count_);
    // From here on the row is accepted: micros and each values column grow by one entry together,
    // so one index names the same row in all of them.
    series.micros.push_back(*t);
    for (std::size_t c = 0; c < columns_.size(); ++c) series.values[c].push_back(value_of(field_in(row, columns_[c])));
    // With equal times the later row of the file wins. That matches the stable sort in tag_status,
    // whose last position is the same row, so the text fields and the numbers of the newest
    // reading belong together.
    if (!newest_ || *t >= *newest_) {
      newest_ = *t;
      // A view of a field's own copy does not outlive the record.
      newest_copied_ = owned;
      // One field with its own copy is enough to copy the whole row now, because the next record
      // overwrites that copy. Otherwise views suffice, and a file in ascending order does not copy
      // strings for each row that becomes the newest.
      if (owned) {
        series.newest.assign(row.begin(), row.end());
      } else {
        newest_views_.assign(row.begin(), row.end());
      }
    }
  }
  const std::vector<std::size_t>& columns_;
  const std::int64_t limit_;
  std::vector<Field> fields_;
  std::vector<std::string_view> views_, newest_views_;
  std::size_t count_ = 0;
  std::optional<trend::UtcMicros> newest_;
  bool newest_copied_ = false;
};

// The velocity level of the rows order[begin, end).
std::optional<VelocityLevel> level_of(const TagSeries& series, const std::vector<std::size_t>& order,
                                      std::size_t begin, std::size_t end) {
  // Missing values go in as NaN, which the median leaves out. An empty range gives no level.
  std::array<std::vector<double>, 3> axes;
  std::vector<double> sum;
  for (std::size_t i = begin; i < end; ++i) {
    for (std::size_t a = 0; a < 3; ++a) axes[a].push_back(series.values[AXIS_X + a][order[i]]);
    sum.push_back(series.values[VECTOR_SUM][order[i]]);
  }
  return velocity_level(axes, sum);
}

// The first position in order[] whose time is at least `micros`.
std::size_t first_at(const TagSeries& series, const std::vector<std::size_t>& order, std::int64_t micros) {
  // A binary search, so order has to be sorted by time already. When all rows are older the result
  // is order.size(), which callers use as an empty range.
  return static_cast<std::size_t>(
      std::partition_point(order.begin(), order.end(), [&](std::size_t i) { return series.micros[i] < micros; }) -
      order.begin());
}

int problem_count(const TagStatus& s) { return static_cast<int>(s.problems().size()); }

// The coarse order of the table, lowest first: unreadable file, zone D, zone C, any problem or no
// zone, then B and A without problems. A zone D tag with a problem thus stays at 1, while a zone A
// tag with stale data moves up from 5 to 3.
int rank(const TagStatus& s) {
  if (!s.error.empty()) return 0;
  if (s.zone == Zone::D) return 1;
  if (s.zone == Zone::C) return 2;
  if (problem_count(s) > 0 || s.zone == Zone::None) return 3;
  return s.zone == Zone::B ? 4 : 5;
}

// The chart rows of one panel: rows order[first, end) in the chosen days,
// the older ones thinned, a gap row where readings are missing.
TagStatus::PanelRows panel_rows(const TagSeries& series, const std::vector<std::size_t>& order, std::size_t first,
                                const std::vector<std::size_t>& value_columns, std::int64_t recent_from) {
  TagStatus::PanelRows out;
  out.columns.resize(value_columns.size());
  // first may equal order.size() but not exceed it, or the unsigned difference would wrap.
  const std::size_t n = order.size() - first;
  if (n == 0) return out;
  std::vector<std::int64_t> times(n);
  for (std::size_t i = 0; i < n; ++i) times[i] = floor_seconds(series.micros[order[first + i]]);
  // The usual interval, and the gaps: gaps[i] counts those up to row i.
  std::vector<std::int64_t> steps;
  for (std::size_t i = 1; i < n; ++i) steps.push_back(times[i] - times[i - 1]);
  std::int64_t usual = 0;
  if (!steps.empty()) {
    // Takes the middle step, the upper one of an even count, so a few long pauses hardly move the
    // usual interval.
    std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2), steps.end());
    usual = steps[steps.size() / 2];
  }
  // A usual step of 600 s gives 3000 s, so the minimum of 3600 s applies; a usual step of 1800 s
  // gives 9000 s.
  const std::int64_t gap = std::max(GAP_MIN_SECONDS, GAP_FACTOR * usual);
  std::vector<std::size_t> gaps(n, 0);
  // A running count lets any two rows be compared later: if their counts differ, a gap lies
  // somewhere between them, even when the rows beside it were thinned away.
  for (std::size_t i = 1; i < n; ++i) gaps[i] = gaps[i - 1] + (times[i] - times[i - 1] > gap ? 1 : 0);

  // Thin the rows before the recent span; keep the recent ones whole.
  std::size_t old_end = 0;
  while (old_end < n && times[old_end] < recent_from) ++old_end;
  std::vector<std::vector<double>> old_columns(value_columns.size());
  for (std::size_t k = 0; k < value_columns.size(); ++k) {
    old_columns[k].reserve(old_end);
    for (std::size_t i = 0; i < old_end; ++i) old_columns[k].push_back(series.values[value_columns[k]][order[first + i]]);
  }
  // The old rows are the first old_end of times, so the positions that come back from thinning
  // count from the same start as those of the recent rows appended below.
  std::vector<std::int64_t> old_times(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(old_end));
  std::vector<std::size_t> kept = reduce_min_max(old_times, old_columns, OLD_BUCKETS);
  for (std::size_t i = old_end; i < n; ++i) kept.push_back(i);

  std::optional<std::size_t> previous;
  for (std::size_t i : kept) {
    // Comparing the counts and not the time distance matters here: thinning alone spreads the kept
    // rows apart, and that must not look like missing readings.
    if (previous && gaps[i] != gaps[*previous]) {
      // The extra row lies one second after the last reading before the gap and holds NaN in each
      // column, so a gap costs one row however long it is.
      out.times.push_back(times[*previous] + 1);
      for (auto& column : out.columns) column.push_back(std::nan(""));
    }
    out.times.push_back(times[i]);
    for (std::size_t k = 0; k < value_columns.size(); ++k) {
      out.columns[k].push_back(series.values[value_columns[k]][order[first + i]]);
    }
    previous = i;
  }
  return out;
}

// The text members are views: into literals for the table below, or into the key itself for a key
// that no prefix matches. chart_panels copies them into strings before they are kept.
struct PanelKind {
  std::string_view prefix, title, unit;
  bool bands;
};

// The quantity of a key; the first prefix that it begins with counts.
constexpr PanelKind PANEL_KINDS[] = {
    {"VelRms", "Velocity r.m.s.", "mm/s", true},
    {"VelPk", "Velocity peak", "mm/s", false},
    {"HAcc", "Acceleration", "G", false},
    {"RAccAve", "Acceleration", "G", false},
    {"RAccPk", "Raw acceleration peak", "counts", false},
    {"Dev_Tmp", "Temperature", "\xC2\xB0" "C", false},
    {"Vdd3V3", "Supply voltage", "V", false},
    {"AP_RSSI", "Signal strength", "dBm", false},
    {"ODR", "Output data rate", "Hz", false},
    {"Act_ms", "Active time", "ms", false},
    {"N_Samples", "Samples", "", false},
};

}  // namespace

std::vector<Problem> TagStatus::problems() const {
  std::vector<Problem> out;
  // A file that could not be read has no rows to judge, so the other flags carry no finding of
  // their own.
  if (!error.empty()) return out;
  if (stale) out.push_back(Problem::Stale);
  if (no_value) out.push_back(Problem::NoValue);
  if (low_supply) out.push_back(Problem::LowSupply);
  if (low_signal) out.push_back(Problem::WeakSignal);
  if (future_rows > 0) out.push_back(Problem::ClockAhead);
  return out;
}

std::optional<std::size_t> column_of(std::string_view key) {
  const std::vector<std::string>& columns = header_columns();
  auto it = std::find(columns.begin(), columns.end(), key);
  if (it == columns.end()) return std::nullopt;
  return static_cast<std::size_t>(it - columns.begin());
}

// Wraps the row in a span so that stored rows and the sink's views share one rule for surplus
// commas.
std::optional<std::string_view> field_at(const std::vector<std::string>& row, std::size_t column) {
  return field_in(std::span<const std::string>(row.data(), row.size()), column);
}

std::optional<double> field_number(std::optional<std::string_view> field) {
  if (!field) return std::nullopt;
  std::optional<double> value = util::parse_decimal(*field);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::vector<std::size_t> wanted_columns(const std::vector<std::string>& keys) {
  // The order pushed here is the layout behind AXIS_X, VECTOR_SUM, SUPPLY, SIGNAL and FIRST_KEY:
  // three axes at 0 to 2, then 3, 4 and 5, and key k at 6 + k. A change here needs the same change
  // in those constants. A key that repeats a fixed column is simply stored twice.
  std::vector<std::size_t> columns;
  for (std::string_view axis : AXIS_KEYS) columns.push_back(required_column(axis));
  columns.push_back(required_column(VECTOR_SUM_KEY));
  columns.push_back(required_column("Vdd3V3"));
  columns.push_back(required_column("AP_RSSI"));
  for (const std::string& key : keys) columns.push_back(required_column(key));
  return columns;
}

TagSeries read_series(const std::filesystem::path& path, const std::vector<std::size_t>& columns,
                      std::int64_t now) {
  // Opened as listed: never through a link put in its place since.
  std::string bytes;
  {
    util::File file = util::open_file(path, util::OpenMode::read_regular);
    char buf[65536];
    while (std::size_t n = util::read_up_to(file, buf, sizeof buf)) bytes.append(buf, n);
  }
  // The sink keeps views into bytes, so bytes has to stay unchanged and alive until sink.finish
  // has copied the newest row.
  std::string_view text = bytes;
  if (text.substr(0, trend::U16_BOM.size()) == trend::U16_BOM) text.remove_prefix(trend::U16_BOM.size());
  // The mark is valid UTF-8, and so is text of ASCII alone.
  if (!is_ascii(text) && !util::is_valid_utf8(text)) {
    throw std::runtime_error("cannot decode \"" + util::path_text(path) + "\": not valid UTF-8");
  }
  SeriesSink sink(columns, now);
  util::CsvParser parser(sink);
  try {
    parser.feed(text);
    parser.finish();
  } catch (const std::invalid_argument& e) {
    // Adds the path to the parser's complaint; other kinds of exception pass through as they are.
    throw std::runtime_error("cannot read \"" + util::path_text(path) + "\": " + e.what());
  }
  return sink.finish();
}

TagSeries series_of(const std::vector<std::vector<std::string>>& rows, const std::vector<std::size_t>& columns,
                    std::int64_t now) {
  // Each field arrives in one piece, so the sink holds views into rows until finish copies the
  // newest one.
  SeriesSink sink(columns, now);
  for (const std::vector<std::string>& row : rows) {
    for (const std::string& field : row) {
      sink.field_text(field);
      sink.field_end();
    }
    sink.record_end();
  }
  return sink.finish();
}

TagStatus tag_status(std::string tag, const TagSeries& series, const TagClass& tag_class,
                     const StatusSettings& settings) {
  TagStatus status;
  status.tag = std::move(tag);
  status.tag_class = tag_class;
  status.rows = series.micros.size();
  status.future_rows = series.future_rows;
  // latest and the panel columns get their sizes before the early return, so a tag without rows
  // still has one entry for each key and each panel.
  status.latest.assign(settings.keys.size(), "");
  const std::vector<ChartPanel> panels = chart_panels(settings.keys);
  status.panels.resize(panels.size());
  for (std::size_t p = 0; p < panels.size(); ++p) status.panels[p].columns.resize(panels[p].keys.size());
  status.stale = true;
  status.no_value = true;
  if (series.micros.empty()) return status;

  // Rows in time order; equal times keep their file order.
  std::vector<std::size_t> order(series.micros.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // A file already in time order skips the sort, and the identity order stands.
  if (!std::is_sorted(series.micros.begin(), series.micros.end())) {
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return series.micros[a] < series.micros[b]; });
  }
  const std::size_t newest = order.back();
  const std::int64_t last_micros = series.micros[newest];
  status.last = floor_seconds(last_micros);
  // ident and latest come from the text of the newest row, so they appear as written in the file
  // and are not reformatted numbers.
  status.ident = ident_of(series.newest);
  for (std::size_t k = 0; k < settings.keys.size(); ++k) {
    std::optional<std::string_view> field = field_at(series.newest, required_column(settings.keys[k]));
    status.latest[k] = field ? std::string(util::strip_ascii(*field)) : "";
  }
  status.stale = is_stale(status.last, settings.now, settings.stale_hours);

  // The newest single reading, and the level of the current span.
  {
    // Lists of one value each: the median of a single reading is that reading, so this gives its
    // largest axis, or its vector sum when no axis has a value.
    std::array<std::vector<double>, 3> axes;
    for (std::size_t a = 0; a < 3; ++a) axes[a] = {series.values[AXIS_X + a][newest]};
    status.newest = velocity_level(axes, {series.values[VECTOR_SUM][newest]});
  }
  // Counted back from the newest reading and not from now, so a tag that stopped long ago still
  // gets a level and a zone; stale reports its age.
  const std::int64_t current_from = last_micros - CURRENT_WINDOW_SECONDS * 1000000;
  const std::size_t current_begin = first_at(series, order, current_from);
  status.current = level_of(series, order, current_begin, order.size());
  status.no_value = !status.current;
  status.zone = zone_of(status.current ? std::optional<double>(status.current->value) : std::nullopt,
                        tag_class.limits());
  if (status.current) {
    // The earlier span ends where the current one begins, so no row counts in both. A level of 2.0
    // before and 3.0 now gives +50. Each level takes its own largest axis, so the two may come
    // from different axes.
    const std::size_t previous_begin = first_at(series, order, current_from - CHANGE_WINDOW_SECONDS * 1000000);
    if (std::optional<VelocityLevel> previous = level_of(series, order, previous_begin, current_begin)) {
      status.change = change_percent(status.current->value, {previous->value});
    }
  }

  // Supply and signal over the current span.
  std::vector<double> supply, signal;
  for (std::size_t i = current_begin; i < order.size(); ++i) {
    supply.push_back(series.values[SUPPLY][order[i]]);
    signal.push_back(series.values[SIGNAL][order[i]]);
  }
  auto lowest = [](const std::vector<double>& values) {
    std::optional<double> low;
    for (double v : values) {
      if (std::isfinite(v) && (!low || v < *low)) low = v;
    }
    return low;
  };
  status.supply_share = share_below(supply, LOW_SUPPLY_VOLTS);
  status.signal_share = share_below(signal, LOW_SIGNAL_DBM);
  status.min_supply = lowest(supply);
  status.min_signal = lowest(signal);
  // With 24 readings that have a value, 5 low ones give about 0.21 and raise the flag, while 4
  // give about 0.17 and do not. Without any value the flag stays down.
  status.low_supply = status.supply_share && *status.supply_share >= LOW_SHARE;
  status.low_signal = status.signal_share && *status.signal_share >= LOW_SHARE;

  // The chosen days: the baseline of the long-term change, and the charts.
  const std::size_t first = first_at(series, order, (settings.now - settings.days * 86400) * 1000000);
  if (first < order.size()) {
    const std::int64_t first_micros = series.micros[order[first]];
    // With at least 60 days between first and newest reading, the 30 days of the baseline end at
    // least 30 days before the newest one and cannot overlap the current span.
    if (status.current && last_micros - first_micros >= LONG_TERM_MIN_SECONDS * 1000000) {
      const std::size_t baseline_end = first_at(series, order, first_micros + BASELINE_SECONDS * 1000000);
      if (std::optional<VelocityLevel> base = level_of(series, order, first, baseline_end)) {
        status.baseline = base->value;
        status.baseline_start = floor_seconds(first_micros);
        status.long_term = change_percent(status.current->value, {base->value});
      }
    }
    // The span kept at full resolution also ends at the newest reading, so a silent tag keeps its
    // last stretch unthinned.
    const std::int64_t recent_from = floor_seconds(last_micros) - FULL_RESOLUTION_SECONDS;
    for (std::size_t p = 0; p < panels.size(); ++p) {
      std::vector<std::size_t> value_columns;
      // A panel stores positions in settings.keys; adding FIRST_KEY turns them into positions in
      // series.values.
      for (std::size_t k : panels[p].keys) value_columns.push_back(FIRST_KEY + k);
      status.panels[p] = panel_rows(series, order, first, value_columns, recent_from);
    }
  }
  return status;
}

TagStatus read_tag_status(const std::filesystem::path& path, std::string tag, const TagClass& tag_class,
                          const StatusSettings& settings) {
  try {
    const TagSeries series = read_series(path, wanted_columns(settings.keys), settings.now);
    return tag_status(std::move(tag), series, tag_class, settings);
  } catch (const std::exception& e) {
    // A fresh status, so nothing half computed gets out. The error text ranks the tag ahead of the
    // others, and one bad file does not stop the run.
    TagStatus status;
    status.tag = std::move(tag);
    status.tag_class = tag_class;
    status.error = e.what();
    status.latest.assign(settings.keys.size(), "");
    return status;
  }
}

bool worse_first(const TagStatus& a, const TagStatus& b) {
  if (rank(a) != rank(b)) return rank(a) < rank(b);
  // Matters within the rank shared by tags with problems or without a zone: B comes before A, and
  // A before None, following the order of the enum.
  if (a.zone != b.zone) return a.zone > b.zone;
  if (problem_count(a) != problem_count(b)) return problem_count(a) > problem_count(b);
  if (a.change.has_value() != b.change.has_value()) return a.change.has_value();
  // Compares signed values, so +40 comes before +10, and a fall of 50 percent comes after both.
  if (a.change && *a.change != *b.change) return *a.change > *b.change;
  return a.tag < b.tag;
}

std::vector<ChartPanel> chart_panels(const std::vector<std::string>& keys) {
  std::vector<ChartPanel> panels;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    // The fallback for a key that no prefix matches: a panel titled with the key itself, without
    // unit or bands.
    PanelKind kind{keys[k], keys[k], "", false};
    for (const PanelKind& known : PANEL_KINDS) {
      if (keys[k].rfind(known.prefix, 0) == 0) {
        kind = known;
        break;
      }
    }
    // Panels are joined by title, so keys of different prefixes can share one: HAcc and RAccAve
    // keys both land in "Acceleration". Panels appear in the order in which their first key was
    // given.
    auto it = std::find_if(panels.begin(), panels.end(), [&](const ChartPanel& p) { return p.title == kind.title; });
    if (it == panels.end()) {
      panels.push_back({std::string(kind.title), std::string(kind.unit), {}, kind.bands});
      it = panels.end() - 1;
    }
    it->keys.push_back(k);
  }
  return panels;
}

}  // namespace trend_report
