/*
 * Builds each sample file in memory as one string, then writes that string to disk. A SampleShape
 * feeds both builders: its list of values starts from the default table, and set changes it by
 * key. The layout comes from the trend schema instead: the binary builder places a double by its
 * key's position in DBL_DATAKEY, the text builder orders its lines by CSV_DICT. The series writer
 * puts each time stamp name into the shape before it builds that file.
 */
#include "tools/sample_maker.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "trend_common/schema.hpp"
#include "util/file.hpp"
#include "util/folder.hpp"
#include "util/number_text.hpp"

namespace tools {

namespace {

// A quiet sensor at rest: about 1 g on Z, small peaks, a few mm/s.
const std::pair<const char*, double> DEFAULTS[] = {
    {"Vdd3V3", 3.3},      {"RAccAveX", 0.012},  {"RAccAveY", -0.008}, {"RAccAveZ", 0.998}, {"AccAveT", 0.0},
    {"HAccPkXP", 0.25},   {"HAccPkXN", -0.21},  {"HAccPkYP", 0.18},   {"HAccPkYN", -0.17}, {"HAccPkZP", 0.31},
    {"HAccPkZN", -0.29},  {"HAccPk3D", 0.42},   {"HAccRmsX", 0.061},  {"HAccRmsY", 0.052}, {"HAccRmsZ", 0.074},
    {"HAccRms3D", 0.108}, {"VelPkXP", 2.5},     {"VelPkXN", -2.3},    {"VelPkYP", 1.9},    {"VelPkYN", -1.7},
    {"VelPkZP", 3.1},     {"VelPkZN", -2.9},    {"VelPk3D", 4.2},     {"VelRmsX", 0.81},   {"VelRmsY", 0.66},
    {"VelRmsZ", 1.02},    {"VelRms3D", 1.47},   {"IIR_K1", 0.0},      {"IIR_K2", 0.0},     {"IIRiniX0", 0.0},
    {"IIRiniX1", 0.0},    {"IIRiniX2", 0.0},    {"IIRiniXV", 0.0},    {"IIRiniY0", 0.0},   {"IIRiniY1", 0.0},
    {"IIRiniY2", 0.0},    {"IIRiniYV", 0.0},    {"IIRiniZ0", 0.0},    {"IIRiniZ1", 0.0},   {"IIRiniZ2", 0.0},
    {"IIRiniZV", 0.0},    {"ODR", 1600.0},      {"Act_ms", 2000.0},   {"RAccPkXP", 412.0}, {"RAccPkXN", -398.0},
    {"RAccPkYP", 377.0},  {"RAccPkYN", -365.0}, {"RAccPkZP", 1290.0}, {"RAccPkZN", 760.0}, {"AP_RSSI", -58.0},
    {"Dev_Tmp", 31.5},    {"Versions", 0.0},
};

// Replaces as many bytes as it inserts, so the header keeps its size and later offsets hold. Text
// shorter than the field leaves the zeros behind it: an 18-byte name in the 21-byte field keeps
// three. Text that fills the field has no zero after it.
void put_text(std::string& out, std::size_t offset, std::size_t length, std::string_view text) {
  out.replace(offset, std::min(length, text.size()), text.substr(0, length));
}

// Shifting the bits out lowest byte first gives little-endian order on any host: 1.0 becomes six
// zero bytes, then F0 and 3F.
void put_double(std::string& out, std::size_t offset, double value) {
  unsigned char bytes[8];
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
  out.replace(offset, 8, reinterpret_cast<const char*>(bytes), 8);
}

// Whole numbers lose their decimal point (1600.0 gives "1600"), while 0.012 goes to
// shortest_double. The 1e15 bound keeps the cast well inside the range of long long.
std::string number_text(double value) {
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15)
    return std::to_string(static_cast<long long>(value));
  return util::shortest_double(value);
}

void write_all(const std::filesystem::path& path, std::string_view bytes) {
  util::File file = util::open_file(path, util::OpenMode::create_truncate);
  util::write_all(file, bytes);
  file.close();
}

}  // namespace

std::vector<std::pair<std::string, double>> default_values() {
  std::vector<std::pair<std::string, double>> values;
  for (const auto& [key, value] : DEFAULTS) values.emplace_back(key, value);
  return values;
}

bool is_header_key(std::string_view key) {
  for (auto name : trend::DBL_DATAKEY)
    if (name == key) return true;
  return false;
}

SampleShape::SampleShape() : values(default_values()) {}

// Replaces the first entry with this key in place; a new key goes to the end.
void SampleShape::set(std::string_view key, double value) {
  for (auto& [k, v] : values)
    if (k == key) {
      v = value;
      return;
    }
  values.emplace_back(std::string(key), value);
}

double SampleShape::get(std::string_view key) const {
  for (const auto& [k, v] : values)
    if (k == key) return v;
  throw std::out_of_range("no sample value " + std::string(key));
}

std::string time_stamp(const util::CivilTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return buf;
}

util::CivilTime parse_time_stamp(std::string_view stamp) {
  auto bad = [&] { return std::invalid_argument("not a YYYYmmddHHMMSS stamp: " + std::string(stamp)); };
  std::optional<util::CivilTime> t = util::parse_compact_stamp(stamp);
  if (!t) throw bad();
  return *t;
}

// No time zone enters the sum, so a daylight saving change neither skips nor repeats an hour:
// 20241231233000 plus 1800 gives 20250101000000.
util::CivilTime add_seconds(const util::CivilTime& local, std::int64_t seconds) {
  return util::seconds_to_civil(util::civil_to_seconds(local) + seconds);
}

std::string trm_bytes(const SampleShape& shape) {
  std::string out(512, '\0');
  put_text(out, 0, 10, shape.ident);
  put_text(out, 10, 21, shape.file_name);
  // Slot i starts at 64 + 8 * i, so the 52 doubles end at byte 480, inside the header. A slot
  // without a value stays 0.0, a key outside DBL_DATAKEY is dropped, and of duplicate keys the
  // last one wins.
  for (std::size_t i = 0; i < trend::DBL_DATAKEY.size(); ++i) {
    for (const auto& [key, value] : shape.values)
      if (key == trend::DBL_DATAKEY[i]) put_double(out, 64 + 8 * i, value);
  }
  // Widened before any size is computed from it, so a large count does not wrap at 32 bits where
  // size_t is wider.
  out.reserve(512 + 4 * static_cast<std::size_t>(shape.n_samples));
  for (std::uint32_t i = 0; i < shape.n_samples; ++i) {
    // Three 10-bit axes packed in one word; the content carries no meaning.
    std::uint32_t word = (i * 7u) & 0x3fffffffu;
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>(word >> (8 * b)));
  }
  return out;
}

std::string text_csv_bytes(const SampleShape& shape) {
  const std::string& nl = shape.line_end;
  std::string out;
  if (shape.bom) out += trend::U16_BOM;
  out += "Ident," + shape.ident + nl;
  out += "FileName," + shape.file_name + nl;
  // A value whose key has no row in CSV_DICT gets no line, and a row without a value writes none
  // either.
  for (const auto& row : trend::CSV_DICT) {
    // Both were written above from the shape's own fields; a second line for them would repeat the
    // key.
    if (row.source == "Ident" || row.source == "FileName") continue;
    if (row.source == "N_Samples") {
      out += "N_Samples," + std::to_string(shape.n_samples) + nl;
      continue;
    }
    for (const auto& [key, value] : shape.values)
      if (key == row.source) out += key + "," + number_text(value) + nl;
  }
  out += "END_Summary" + nl;
  out += "X,Y,Z" + nl;
  // The casts to int come before the subtraction, since i is unsigned and 0 - 3 would wrap to a
  // huge number. Sample 0 is "-3,-2,1000", sample 8 is "-2,1,1002".
  for (std::uint32_t i = 0; i < shape.n_samples; ++i)
    out += std::to_string(static_cast<int>(i % 7) - 3) + "," + std::to_string(static_cast<int>(i % 5) - 2) + "," +
           std::to_string(1000 + static_cast<int>(i % 3)) + nl;
  return out;
}

void write_trm(const std::filesystem::path& path, const SampleShape& shape) { write_all(path, trm_bytes(shape)); }

void write_text_csv(const std::filesystem::path& path, const SampleShape& shape) {
  write_all(path, text_csv_bytes(shape));
}

// The shape is taken by value, so renaming it for each file leaves the caller's copy alone. A
// count of 0 still makes the folder and returns no paths. With a step of 0 all files share one
// name, and each overwrites the one before.
std::vector<std::filesystem::path> write_series(const std::filesystem::path& folder, SampleKind kind, SampleShape shape,
                                                const util::CivilTime& start, int count, std::int64_t step_seconds) {
  std::vector<std::filesystem::path> paths;
  util::make_folders(folder);
  const char* ext = kind == SampleKind::Trm ? ".trm" : ".csv";
  for (int i = 0; i < count; ++i) {
    // Set before the path is built, so the name on disk and the recorded one agree. From
    // 20240501120000 with a step of 1800, file 3 is 5400 seconds on: 20240501133000.
    shape.file_name = time_stamp(add_seconds(start, step_seconds * i)) + ext;
    std::filesystem::path path = folder / shape.file_name;
    if (kind == SampleKind::Trm)
      write_trm(path, shape);
    else
      write_text_csv(path, shape);
    paths.push_back(path);
  }
  return paths;
}

}  // namespace tools
