#include "picker/data_parser.hpp"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>

#include "util/file.hpp"
#include "util/folder.hpp"
#include "util/number_text.hpp"
#include "util/text.hpp"
#include "util/text_lines.hpp"
#include "util/time_util.hpp"

namespace picker {

namespace {

using trend::Record;
using trend::SourceKey;
using trend::Value;
using trend::ValueType;

constexpr std::size_t HEADER_SIZE = 512;

/// The index of a record key in RESKEYS.
std::size_t record_index(std::string_view key) {
  for (std::size_t i = 0; i < trend::RESKEYS.size(); ++i)
    if (trend::RESKEYS[i] == key) return i;
  throw std::logic_error("not a record key: " + std::string(key));
}

/// Positions of the record keys that the reader names itself, and of the
/// doubles that get three places; looked up once instead of per file.
struct FixedKeys {
  std::size_t tag, measure_time, ident, file_name, n_samples, dev_tmp, vdd3v3;
  std::array<std::size_t, 6> combined;
  std::vector<std::size_t> three_places;
};
const FixedKeys& fixed_keys() {
  static const FixedKeys keys = [] {
    FixedKeys k{};
    k.tag = record_index("Tag");
    k.measure_time = record_index("MeasureTime");
    k.ident = record_index("Ident");
    k.file_name = record_index("FileName");
    k.n_samples = record_index("N_Samples");
    k.dev_tmp = record_index("Dev_Tmp");
    k.vdd3v3 = record_index("Vdd3V3");
    const char* combined[] = {"HAccPkX", "HAccPkY", "HAccPkZ", "VelPkX", "VelPkY", "VelPkZ"};
    for (std::size_t i = 0; i < 6; ++i) k.combined[i] = record_index(combined[i]);
    for (std::size_t i = 0; i < trend::RESDICT.size(); ++i) {
      const auto& [key, type] = trend::RESDICT[i];
      if (type != ValueType::Double) continue;
      if (key.starts_with("HAcc") || key.starts_with("RAcc") || key.starts_with("VelP") || key.starts_with("VelR"))
        k.three_places.push_back(i);
    }
    return k;
  }();
  return keys;
}

/// The values gathered from one file, by record key position.
class WorkingSet {
 public:
  Value* at(std::size_t index) { return values_[index] ? &*values_[index] : nullptr; }
  void put_at(std::size_t index, Value value) { values_[index] = std::move(value); }
  /// Stores `value` under the record key of `row` (at `index`), or adds factor x value.
  void store(const SourceKey& row, std::size_t index, Value value) {
    if (row.factor && values_[index]) {
      values_[index] = std::get<double>(*values_[index]) + *row.factor * std::get<double>(value);
    } else if (row.factor) {
      values_[index] = *row.factor * std::get<double>(value);
    } else {
      values_[index] = std::move(value);
    }
  }
  void store(const SourceKey& row, Value value) { store(row, record_index(row.record), std::move(value)); }

 private:
  std::array<std::optional<Value>, 35> values_;
};

/// For each binary header double: its source key row (or none) and the
/// position of its record key; built once.
struct HeaderSlot {
  const SourceKey* row = nullptr;
  std::size_t index = 0;
};
const std::array<HeaderSlot, 52>& header_slots() {
  static const std::array<HeaderSlot, 52> slots = [] {
    std::array<HeaderSlot, 52> s{};
    for (std::size_t i = 0; i < trend::DBL_DATAKEY.size(); ++i) {
      s[i].row = trend::find_source_key(trend::DBL_DATAKEY[i]);
      if (s[i].row) s[i].index = record_index(s[i].row->record);
    }
    return s;
  }();
  return slots;
}

/// `d` as a whole number. `shown` is what the failure shows of the value:
/// the text of a summary line as written there; a header double by itself.
std::int64_t whole_from_double(double d, std::string_view key, const std::string& path,
                               std::optional<std::string_view> shown = std::nullopt) {
  // Beyond +-2^63 a whole number has no int64 form; such a value is as unusable as NaN.
  if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
    throw ReaderError("value of " + std::string(key) + " is not a usable whole number (" +
                      (shown ? "\"" + std::string(*shown) + "\"" : util::shortest_double(d)) + ") in \"" + path + "\"");
  return static_cast<std::int64_t>(d);
}

/// `d` unless it is NaN or an infinity, which no JSON or CSV reader takes
/// as a number: then the file is no usable measurement. `shown` as above.
double finite_double(double d, std::string_view key, const std::string& path,
                     std::optional<std::string_view> shown = std::nullopt) {
  if (!std::isfinite(d))
    throw ReaderError("value of " + std::string(key) + " is not a finite number (" +
                      (shown ? "\"" + std::string(*shown) + "\"" : util::shortest_double(d)) + ") in \"" + path + "\"");
  return d;
}

/// Bytes cut at the first NUL, ASCII white space stripped, decoded as UTF-8.
std::string header_text(const char* bytes, std::size_t length) {
  std::string_view field(bytes, length);
  field = field.substr(0, field.find('\0'));
  return util::decode_utf8_escaped(util::strip_ascii(field));
}

double le_double(const unsigned char* p) {
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// The one way a measurement file is opened: it comes from outside, so a
// link is never followed and a special file (a FIFO) never waited on; only
// a regular file is read.
util::File open_measurement_file(const std::string& path) {
  return util::open_file(util::path_of(path), util::OpenMode::read_regular);
}

void read_binary(util::File& file, std::optional<std::uint64_t> known_size, const std::string& path, WorkingSet& set) {
  const std::uint64_t file_size = known_size ? *known_size : util::size_of(file);
  unsigned char header[HEADER_SIZE];
  const std::size_t got = util::read_up_to(file, reinterpret_cast<char*>(header), HEADER_SIZE);
  file = util::File();
  if (got < HEADER_SIZE)
    throw ReaderError("binary measurement file \"" + path + "\" is " + std::to_string(got) +
                      " bytes long, shorter than its 512-byte header");

  const auto& slots = header_slots();
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const SourceKey* row = slots[i].row;
    if (!row) continue;
    double d = le_double(header + 64 + 8 * i);
    if (row->type == ValueType::Whole) {
      std::int64_t w = whole_from_double(d, row->source, path);
      if (row->source == "Act_ms") w = static_cast<std::int64_t>(util::round_half_even(0.001 * static_cast<double>(w)));
      set.store(*row, slots[i].index, w);
    } else {
      set.store(*row, slots[i].index, finite_double(d, row->source, path));
    }
  }
  const FixedKeys& keys = fixed_keys();
  set.put_at(keys.ident, header_text(reinterpret_cast<const char*>(header), 10));
  set.put_at(keys.file_name, header_text(reinterpret_cast<const char*>(header) + 10, 21));
  std::int64_t size = static_cast<std::int64_t>(file_size);
  set.put_at(keys.n_samples, std::int64_t{(size - static_cast<std::int64_t>(HEADER_SIZE)) / 4});
}

/// Reads one summary line; returns true for the END_Summary line.
bool read_summary_line(std::string_view line, const std::string& path, WorkingSet& set) {
  if (line.substr(0, trend::U16_BOM.size()) == trend::U16_BOM) line.remove_prefix(trend::U16_BOM.size());
  line = util::strip_unicode(line);
  std::size_t comma = line.find(',');
  std::string_view key = line.substr(0, comma);
  if (key == "END_Summary") return true;
  const SourceKey* row = trend::find_source_key(key);
  if (!row) return false;
  if (comma == std::string_view::npos)
    throw ReaderError("summary line of " + std::string(key) + " has no value in \"" + path + "\"");
  std::string_view value = line.substr(comma + 1);
  value = value.substr(0, value.find(','));
  if (row->type == ValueType::Text) {
    set.store(*row, std::string(value));
    return false;
  }
  std::optional<double> number = util::parse_decimal(value);
  if (!number)
    throw ReaderError("value of " + std::string(key) + " is not a number (\"" + std::string(value) + "\") in \"" +
                      path + "\"");
  if (row->type == ValueType::Whole)
    set.store(*row, whole_from_double(util::round_half_even(*number), key, path, value));
  else
    set.store(*row, finite_double(*number, key, path, value));
  return false;
}

void read_text(util::File& file, const std::string& path, WorkingSet& set) {
  // Line by line up to END_Summary, or to the end of a file without one:
  // only a line's key and value matter, so a line is kept up to its second
  // comma and memory does not grow with the file.
  util::TextLineReader lines(file, 2, MAX_SUMMARY_LINE);
  std::string line;
  for (std::size_t number = 1;; ++number) {
    try {
      if (!lines.next(line)) break;
    } catch (const util::LineTooLong&) {
      throw ReaderError("line " + std::to_string(number) + " is longer than " + std::to_string(MAX_SUMMARY_LINE) +
                        " bytes up to its second comma in \"" + path + "\"");
    }
    if (read_summary_line(line, path, set)) break;
  }
}

/// The measurement time of a FileName value: its part before the first "."
/// as 14 digits "%Y%m%d%H%M%S" of local wall-clock time.
std::int64_t measurement_time(const std::string& file_name, const std::string& path, const KnownStamp* known) {
  std::string_view stamp = std::string_view(file_name).substr(0, file_name.find('.'));
  // The same text reads as the same time: the zone rules are looked up
  // once for it.
  if (known && stamp == known->stamp) return known->utc;
  auto bad = [&] {
    return ReaderError("file name \"" + file_name + "\" does not start with a YYYYmmddHHMMSS time in \"" + path + "\"");
  };
  std::optional<util::CivilTime> t = util::parse_compact_stamp(stamp);
  if (!t) throw bad();
  return util::local_to_utc(*t);
}

void round_value(WorkingSet& set, std::size_t index, int places, const std::string& path) {
  Value* v = set.at(index);
  const std::string_view key = trend::RESKEYS[index];
  if (!v) throw ReaderError("key " + std::string(key) + " is missing in \"" + path + "\"");
  *v = round_to(std::get<double>(*v), places);
}

}  // namespace

/// Rounds to `places` decimals like util::round_places: when the scaled
/// value lies clearly away from a tie, the nearest integer divided by the
/// power of ten is already the double nearest to that decimal; otherwise the
/// exact method decides.
double round_to(double value, int places) {
  static constexpr double SCALE[] = {1.0, 10.0, 100.0, 1000.0};
  if (places < 0 || places > 3 || !std::isfinite(value) || std::fabs(value) > 1e6)
    return util::round_places(value, places);
  double scaled = value * SCALE[places];
  double frac = std::fabs(scaled - std::trunc(scaled));
  if (std::fabs(frac - 0.5) < 1e-6) return util::round_places(value, places);
  return std::nearbyint(scaled) / SCALE[places];
}

std::string last_component(const std::string& folder, const trend::Platform& platform) {
  const std::string_view seps = trend::path_separators(platform);
  std::string_view f = folder;
  while (f.size() > 1 && seps.find(f.back()) != std::string_view::npos) f.remove_suffix(1);
  std::size_t cut = f.find_last_of(seps);
  std::string name(cut == std::string_view::npos ? f : f.substr(cut + 1));
  if (name.empty() || name == "." || name == "..") {
    // "." or ".." names no tag by itself: use the folder it stands for.
    std::optional<std::filesystem::path> full = util::resolved_path(folder);
    if (full && !full->filename().empty()) name = util::path_text(full->filename());
  }
  return name;
}

namespace {

/// data_parser with the file opened already (`file`, and its size when
/// known) or, without one, opened here; `known` as KnownStamp says.
ParsedFile parse_file(util::File* opened, std::optional<std::uint64_t> size, const std::string& path_to_process,
                      const trend::Platform& platform, const KnownStamp* known) {
  const std::string& path = path_to_process;
  std::size_t slash = path.find_last_of(trend::path_separators(platform));
  std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  std::string own_name = slash == std::string::npos ? path : path.substr(slash + 1);

  const FixedKeys& keys = fixed_keys();
  WorkingSet set;
  for (std::size_t index : keys.combined) set.put_at(index, 0.0);
  set.put_at(keys.tag, last_component(folder, platform));
  set.put_at(keys.file_name, own_name.substr(0, own_name.find('.')));

  util::File own;
  if (!opened) own = open_measurement_file(path);
  util::File& file = opened ? *opened : own;
  if (util::iends_with(path, ".trm"))
    read_binary(file, size, path, set);
  else
    read_text(file, path, set);

  const std::string& file_name = std::get<std::string>(*set.at(keys.file_name));
  std::int64_t when = measurement_time(file_name, path, known);
  set.put_at(keys.measure_time, util::format_utc(when, "%Y-%m-%dT%H:%M:%SZ"));

  round_value(set, keys.dev_tmp, 1, path);
  round_value(set, keys.vdd3v3, 3, path);
  for (std::size_t i : keys.three_places)
    if (Value* v = set.at(i)) *v = round_to(std::get<double>(*v), 3);

  ParsedFile out;
  out.measure_time = when;
  out.record.reserve(trend::RESKEYS.size());
  for (std::size_t i = 0; i < trend::RESKEYS.size(); ++i) {
    std::string_view key = trend::RESKEYS[i];
    Value* v = set.at(i);
    if (!v) throw ReaderError("key " + std::string(key) + " is missing in \"" + path + "\"");
    out.record.emplace_back(std::string(key), std::move(*v));
  }
  return out;
}

}  // namespace

ParsedFile data_parser(const std::string& path_to_process, const trend::Platform& platform) {
  return parse_file(nullptr, std::nullopt, path_to_process, platform, nullptr);
}

ParsedFile data_parser(util::File& file, std::uint64_t size, const std::string& path_to_process,
                       const trend::Platform& platform, const KnownStamp* known) {
  return parse_file(&file, size, path_to_process, platform, known);
}

}  // namespace picker
