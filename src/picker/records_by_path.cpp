#include "picker/records_by_path.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "util/time_util.hpp"

namespace picker {

namespace {

// Blocks of this size take the records; a larger record gets its own.
constexpr std::size_t BLOCK_SIZE = 256 * 1024;

// The kinds of value in a record's bytes, two bits each, four to a byte
// ahead of the values.
enum Kind : unsigned char { TEXT, WHOLE, DOUBLE, MILLI };
constexpr std::size_t kind_bytes(std::size_t values) { return (values + 3) / 4; }

void put_varint(std::string& out, std::uint64_t n) {
  while (n >= 0x80) {
    out += static_cast<char>((n & 0x7F) | 0x80);
    n >>= 7;
  }
  out += static_cast<char>(n);
}

std::uint64_t get_varint(const char*& p) {
  std::uint64_t n = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*p++);
    n |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if (byte < 0x80) return n;
  }
}

std::uint64_t zigzag(std::int64_t n) {
  return (static_cast<std::uint64_t>(n) << 1) ^ static_cast<std::uint64_t>(n >> 63);
}
std::int64_t unzigzag(std::uint64_t n) { return static_cast<std::int64_t>(n >> 1) ^ -static_cast<std::int64_t>(n & 1); }

// The thousandths of `value` when dividing them by 1000 gives back the same
// double, bit for bit: true of the rounded measurement values, which then
// take a few bytes instead of eight.
bool thousandths(double value, std::int64_t& out) {
  if (!std::isfinite(value) || std::fabs(value) > 1e12) return false;
  out = static_cast<std::int64_t>(std::nearbyint(value * 1000.0));
  const double back = static_cast<double>(out) / 1000.0;
  return std::memcmp(&back, &value, sizeof value) == 0;
}

// How a text is kept: the low two bits of its leading varint, the rest the
// length (PLAIN) or the number the text spells. The file name stems
// ("20240501000000") and the measurement times ("2024-05-01T00:00:00Z")
// of every record then take a few bytes each instead of their letters.
enum TextForm : unsigned { PLAIN, DIGITS, UTC_STAMP };
constexpr const char* UTC_STAMP_FORMAT = "%Y-%m-%dT%H:%M:%SZ";

// The number that `text` spells in decimal when that number, written back,
// gives the same text: no sign, no leading zero, at most 18 digits.
bool digits_of(std::string_view text, std::uint64_t& out) {
  if (text.empty() || text.size() > 18 || (text[0] == '0' && text.size() > 1)) return false;
  out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The UTC seconds of a "YYYY-mm-ddTHH:MM:SSZ" text when formatting them
// back gives the same text (a real date and time of years 1000 to 9999).
bool utc_stamp_of(std::string_view text, std::int64_t& out) {
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z')
    return false;
  unsigned part[6];
  const std::size_t at[6] = {0, 5, 8, 11, 14, 17}, width[6] = {4, 2, 2, 2, 2, 2};
  for (int i = 0; i < 6; ++i) {
    part[i] = 0;
    for (std::size_t k = at[i]; k < at[i] + width[i]; ++k) {
      if (text[k] < '0' || text[k] > '9') return false;
      part[i] = part[i] * 10 + static_cast<unsigned>(text[k] - '0');
    }
  }
  if (part[0] < 1000 || part[1] < 1 || part[1] > 12 || part[2] < 1 || part[2] > 31) return false;
  out = days_from_civil(part[0], part[1], part[2]) * 86400 + part[3] * 3600 + part[4] * 60 + part[5];
  try {
    return util::format_utc(out, UTC_STAMP_FORMAT) == text;
  } catch (...) {
    return false;
  }
}

void put_text(std::string& out, const std::string& text) {
  std::uint64_t number = 0;
  std::int64_t seconds = 0;
  if (digits_of(text, number)) {
    put_varint(out, number << 2 | DIGITS);
  } else if (utc_stamp_of(text, seconds)) {
    put_varint(out, zigzag(seconds) << 2 | UTC_STAMP);
  } else {
    put_varint(out, static_cast<std::uint64_t>(text.size()) << 2 | PLAIN);
    out += text;
  }
}

std::string get_text(const char*& p) {
  const std::uint64_t head = get_varint(p);
  switch (head & 3) {
    case DIGITS: return std::to_string(head >> 2);
    case UTC_STAMP: return util::format_utc(unzigzag(head >> 2), UTC_STAMP_FORMAT);
    default: {
      const auto size = static_cast<std::size_t>(head >> 2);
      std::string text(p, size);
      p += size;
      return text;
    }
  }
}

std::uint32_t hash_of(std::string_view head, std::string_view tail) {
  std::uint32_t h = 2166136261u;
  for (std::string_view part : {head, tail}) {
    for (char c : part) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  }
  return h;
}

// Where a path's head (up to and with its last separator) ends.
std::size_t head_size(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? 0 : cut + 1;
}

}  // namespace

RecordsByPath::RecordsByPath(std::initializer_list<std::pair<std::string, trend::Record>> records) {
  for (const auto& [path, record] : records) emplace(path, record);
}

std::string RecordsByPath::pack(const trend::Record& record) {
  std::string out(kind_bytes(record.size()), '\0');
  std::size_t k = 0;
  const auto put_kind = [&](Kind kind) {
    out[k / 4] = static_cast<char>(out[k / 4] | kind << (2 * (k % 4)));
    ++k;
  };
  for (const auto& [key, value] : record) {
    if (const auto* s = std::get_if<std::string>(&value)) {
      put_kind(TEXT);
      put_text(out, *s);
    } else if (const auto* w = std::get_if<std::int64_t>(&value)) {
      put_kind(WHOLE);
      put_varint(out, zigzag(*w));
    } else {
      const double d = std::get<double>(value);
      std::int64_t milli = 0;
      if (thousandths(d, milli)) {
        put_kind(MILLI);
        put_varint(out, zigzag(milli));
      } else {
        char raw[sizeof d];
        std::memcpy(raw, &d, sizeof d);
        put_kind(DOUBLE);
        out.append(raw, sizeof raw);
      }
    }
  }
  return out;
}

bool RecordsByPath::emplace(std::string_view path, const trend::Record& record) {
  std::vector<std::string_view> keys;
  keys.reserve(record.size());
  for (const auto& field : record) keys.push_back(field.first);
  return emplace_packed(path, key_set(keys), pack(record));
}

std::size_t RecordsByPath::key_set(std::span<const std::string_view> keys) {
  for (std::size_t i = key_sets_.size(); i-- > 0;) {
    const std::vector<std::string>& set = key_sets_[i];
    if (std::equal(set.begin(), set.end(), keys.begin(), keys.end())) return i;
  }
  key_sets_.emplace_back(keys.begin(), keys.end());
  return key_sets_.size() - 1;
}

bool RecordsByPath::emplace_packed(std::string_view path, std::size_t keys, std::string_view packed) {
  if (keys >= key_sets_.size()) throw std::out_of_range("no such key list");
  const std::string_view head = path.substr(0, head_size(path)), name = path.substr(head.size());
  const std::uint32_t hash = hash_of(head, name);
  if (find_slot(path) != NONE) return false;

  // The head is mostly that of the record before.
  std::size_t folder = folders_.size();
  for (std::size_t i = folders_.size(); i-- > 0;) {
    if (folders_[i] == head) {
      folder = i;
      break;
    }
  }

  scratch_.clear();
  put_varint(scratch_, folder);
  put_varint(scratch_, name.size());
  scratch_ += name;
  put_varint(scratch_, keys);
  scratch_ += packed;

  // What can fail for want of memory comes first; the record becomes
  // visible last, whole.
  if ((where_.size() + 1) * 2 > slots_.size()) grow_slots();
  if (where_.size() == where_.capacity()) {
    where_.reserve(std::max<std::size_t>(64, 2 * where_.size()));
    hashes_.reserve(where_.capacity());
  }
  if (folder == folders_.size()) folders_.emplace_back(head);
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < scratch_.size()) {
    blocks_.emplace_back();
    blocks_.back().reserve(std::max(BLOCK_SIZE, scratch_.size()));
  }
  std::string& block = blocks_.back();
  where_.push_back({static_cast<std::uint32_t>(blocks_.size() - 1), static_cast<std::uint32_t>(block.size())});
  block += scratch_;
  hashes_.push_back(hash);
  std::size_t i = hash & (slots_.size() - 1);
  while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
  slots_[i] = static_cast<std::uint32_t>(where_.size());
  return true;
}

void RecordsByPath::grow_slots() {
  std::vector<std::uint32_t> slots(std::max<std::size_t>(64, slots_.size() * 2), 0);
  for (std::size_t r = 0; r < where_.size(); ++r) {
    if (where_[r].block == GONE) continue;
    std::size_t i = hashes_[r] & (slots.size() - 1);
    while (slots[i] != 0) i = (i + 1) & (slots.size() - 1);
    slots[i] = static_cast<std::uint32_t>(r + 1);
  }
  slots_ = std::move(slots);
}

std::string_view RecordsByPath::path_parts(std::size_t record, std::string_view& folder) const {
  const Place place = where_[record];
  const char* p = blocks_[place.block].data() + place.offset;
  folder = folders_[get_varint(p)];
  const std::size_t size = get_varint(p);
  return {p, size};
}

std::size_t RecordsByPath::find_slot(std::string_view path) const {
  if (slots_.empty()) return NONE;
  const std::size_t cut = head_size(path);
  const std::uint32_t hash = hash_of(path.substr(0, cut), path.substr(cut));
  for (std::size_t i = hash & (slots_.size() - 1); slots_[i] != 0; i = (i + 1) & (slots_.size() - 1)) {
    const std::size_t r = slots_[i] - 1;
    if (hashes_[r] != hash) continue;
    std::string_view folder;
    const std::string_view name = path_parts(r, folder);
    if (path.size() == folder.size() + name.size() && path.starts_with(folder) && path.ends_with(name)) return i;
  }
  return NONE;
}

bool RecordsByPath::contains(std::string_view path) const { return find_slot(path) != NONE; }

std::size_t RecordsByPath::erase(std::string_view path) {
  std::size_t i = find_slot(path);
  if (i == NONE) return 0;
  where_[slots_[i] - 1].block = GONE;
  ++erased_;
  // Linear probing without markers: a later entry of the same run moves
  // up into the freed slot unless its own slot lies after the gap.
  const std::size_t mask = slots_.size() - 1;
  slots_[i] = 0;
  for (std::size_t j = (i + 1) & mask; slots_[j] != 0; j = (j + 1) & mask) {
    const std::size_t home = hashes_[slots_[j] - 1] & mask;
    const bool between = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (between) continue;
    slots_[i] = slots_[j];
    slots_[j] = 0;
    i = j;
  }
  return 1;
}

trend::Record RecordsByPath::at(std::string_view path) const {
  const std::size_t slot = find_slot(path);
  if (slot == NONE) throw std::out_of_range("no record for \"" + std::string(path) + "\"");
  const Place place = where_[slots_[slot] - 1];
  const char* p = blocks_[place.block].data() + place.offset;
  get_varint(p);  // the path's head
  p += get_varint(p);
  const std::vector<std::string>& keys = key_sets_[get_varint(p)];
  const auto* kinds = reinterpret_cast<const unsigned char*>(p);
  p += kind_bytes(keys.size());
  trend::Record record;
  record.reserve(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const std::string& key = keys[k];
    const auto kind = static_cast<Kind>((kinds[k / 4] >> (2 * (k % 4))) & 3);
    if (kind == TEXT) {
      record.emplace_back(key, get_text(p));
    } else if (kind == WHOLE) {
      record.emplace_back(key, unzigzag(get_varint(p)));
    } else if (kind == MILLI) {
      record.emplace_back(key, static_cast<double>(unzigzag(get_varint(p))) / 1000.0);
    } else {
      double d;
      std::memcpy(&d, p, sizeof d);
      p += sizeof d;
      record.emplace_back(key, d);
    }
  }
  return record;
}

}  // namespace picker
