#include "picker/file_index.hpp"

#include <cstdio>
#include <cstring>

#include "util/atomic_file.hpp"
#include "util/file.hpp"
#include "util/folder.hpp"
#include "util/fs.hpp"
#include "util/hash.hpp"

namespace picker {

namespace {

// The file: a header, the entries in listing order, and a checksum of all
// bytes before it. Numbers are little-endian.
//   header: MAGIC, u32 FORMAT, u32 READER_VERSION, u64 zone rules,
//           u64 folder device, u64 folder id, u64 entry count,
//           i64 handed up to (the tag's mark when the index was written)
//   entry:  u64 id, u64 size, u64 mtime_ns, u64 ctime_ns, i64 measurement
//           time, u16 name length, the name's bytes
constexpr char MAGIC[8] = {'T', 'R', 'E', 'N', 'D', 'I', 'D', 'X'};
constexpr std::uint32_t FORMAT = 2;
constexpr std::size_t HEADER_SIZE = 8 + 4 + 4 + 8 + 8 + 8 + 8 + 8;
constexpr std::size_t COUNT_AT = HEADER_SIZE - 16;
constexpr std::size_t HANDED_AT = HEADER_SIZE - 8;
constexpr std::size_t STATE_SIZE = 32;
constexpr std::size_t ENTRY_FIXED = STATE_SIZE + 8 + 2;
constexpr std::size_t CHECKSUM_SIZE = 8;
constexpr std::uint64_t CHECKSUM_SEED = 0x70696e6465780a01ULL;

void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

std::uint64_t get_le(std::string_view in, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
  return v;
}

/// The state as stored, so that an entry is checked with one comparison.
void encode_state(const FileState& s, char (&out)[STATE_SIZE]) {
  const std::uint64_t fields[] = {s.id, s.size, s.mtime_ns, s.ctime_ns};
  for (std::size_t f = 0; f < 4; ++f)
    for (std::size_t i = 0; i < 8; ++i) out[8 * f + i] = static_cast<char>(fields[f] >> (8 * i));
}

std::string header(const IndexKey& key, std::uint64_t count) {
  std::string out(MAGIC, sizeof MAGIC);
  put_le(out, FORMAT, 4);
  put_le(out, key.reader_version, 4);
  put_le(out, key.zone_rules, 8);
  put_le(out, key.folder_device, 8);
  put_le(out, key.folder_id, 8);
  put_le(out, count, 8);
  put_le(out, static_cast<std::uint64_t>(NOTHING_HANDED), 8);
  return out;
}

}  // namespace

TagIndex TagIndex::parse(std::string bytes, const IndexKey& key) {
  TagIndex index;
  if (bytes.size() < HEADER_SIZE + CHECKSUM_SIZE || bytes.size() > UINT32_MAX) return index;
  const std::uint64_t count = get_le(bytes, COUNT_AT, 8);
  if (std::string_view(bytes).substr(0, COUNT_AT) != std::string_view(header(key, 0)).substr(0, COUNT_AT)) return index;
  const std::size_t body_end = bytes.size() - CHECKSUM_SIZE;
  if (util::hash64(std::string_view(bytes).substr(0, body_end), CHECKSUM_SEED) != get_le(bytes, body_end, 8))
    return index;
  if (count > (body_end - HEADER_SIZE) / ENTRY_FIXED) return index;
  std::vector<std::uint32_t> offsets;
  offsets.reserve(count);
  std::size_t at = HEADER_SIZE;
  while (at < body_end) {
    if (body_end - at < ENTRY_FIXED) return index;
    std::size_t name_length = get_le(bytes, at + STATE_SIZE + 8, 2);
    if (name_length == 0 || body_end - at - ENTRY_FIXED < name_length) return index;
    offsets.push_back(static_cast<std::uint32_t>(at));
    at += ENTRY_FIXED + name_length;
  }
  if (offsets.size() != count) return index;
  index.handed_up_to_ = static_cast<std::int64_t>(get_le(bytes, HANDED_AT, 8));
  index.bytes_ = std::move(bytes);
  index.offsets_ = std::move(offsets);
  index.valid_ = true;
  index.build_slots();
  return index;
}

TagIndex TagIndex::load(const std::filesystem::path& file, const IndexKey& key) {
  try {
    std::optional<std::string> bytes = util::read_file_if_exists(file);
    if (bytes) return parse(std::move(*bytes), key);
  } catch (const std::exception&) {
    // An unreadable index is no index.
  }
  return TagIndex();
}

std::string_view TagIndex::name_at(std::size_t entry) const {
  std::size_t at = offsets_[entry];
  return std::string_view(bytes_).substr(at + ENTRY_FIXED, get_le(bytes_, at + STATE_SIZE + 8, 2));
}

void TagIndex::build_slots() {
  std::size_t n = 16;
  while (n < 2 * offsets_.size()) n *= 2;
  slots_.assign(n, 0);
  for (std::size_t e = 0; e < offsets_.size(); ++e) {
    std::size_t slot = util::hash64(name_at(e)) & (n - 1);
    while (slots_[slot] != 0) slot = (slot + 1) & (n - 1);
    slots_[slot] = static_cast<std::uint32_t>(e + 1);
  }
}

bool TagIndex::contains(std::string_view name) const {
  if (offsets_.empty()) return false;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = util::hash64(name) & mask; slots_[slot] != 0; slot = (slot + 1) & mask)
    if (name_at(slots_[slot] - 1) == name) return true;
  return false;
}

std::optional<std::int64_t> TagIndex::find(std::string_view name, const FileState& state) const {
  if (offsets_.empty()) return std::nullopt;
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = util::hash64(name) & mask;
  for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
    const std::size_t entry = slots_[slot] - 1;
    if (name_at(entry) != name) continue;
    char expected[STATE_SIZE];
    encode_state(state, expected);
    if (std::memcmp(bytes_.data() + offsets_[entry], expected, STATE_SIZE) != 0) return std::nullopt;
    return static_cast<std::int64_t>(get_le(bytes_, offsets_[entry] + STATE_SIZE, 8));
  }
  return std::nullopt;
}

IndexBuilder::IndexBuilder(const IndexKey& key) : bytes_(header(key, 0)) {}

void IndexBuilder::reserve(std::size_t count, std::size_t name_bytes) {
  bytes_.reserve(bytes_.size() + count * ENTRY_FIXED + name_bytes + CHECKSUM_SIZE);
}

void IndexBuilder::add(std::string_view name, const FileState& state, std::int64_t measure_time) {
  // A name longer than the length field holds cannot be stored: that file is read on every run.
  if (name.empty() || name.size() > UINT16_MAX) return;
  char encoded[STATE_SIZE];
  encode_state(state, encoded);
  bytes_.append(encoded, STATE_SIZE);
  put_le(bytes_, static_cast<std::uint64_t>(measure_time), 8);
  put_le(bytes_, name.size(), 2);
  bytes_.append(name);
  ++count_;
}

std::string IndexBuilder::finish(std::int64_t handed_up_to) && {
  std::string fields;
  put_le(fields, count_, 8);
  put_le(fields, static_cast<std::uint64_t>(handed_up_to), 8);
  bytes_.replace(COUNT_AT, 16, fields);
  put_le(bytes_, util::hash64(bytes_, CHECKSUM_SEED), 8);
  return std::move(bytes_);
}

std::string index_file_name(std::string_view tag) {
  // Room for the ".tmp" of save_index after the name.
  constexpr std::size_t ROOM = util::NAME_MAX_BYTES - 4;
  if (tag.size() + 4 <= ROOM) return std::string(tag) + ".idx";
  // A tag too long for that keeps its end and a hash of the whole tag.
  char hash[20];
  std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(util::hash64(tag)));
  return std::string(util::name_end(tag, ROOM - 4 - 17)) + hash + ".idx";
}

bool save_index(const std::filesystem::path& file, std::string_view bytes) {
  // One temporary name per index: a crash leaves at most one, which the
  // next save of the same tag removes. It is created anew, exclusively, so
  // that nothing planted under its name (a link) is ever written through.
  std::filesystem::path tmp = file;
  tmp += ".tmp";  // index_file_name leaves room for it
  try {
    if (util::try_make_folders(file.parent_path())) return false;
    util::remove_file(tmp);
    util::File out = util::open_file(tmp, util::OpenMode::create_new);
    util::write_all(out, bytes);
    out.close();
    util::rename_over(tmp, file);
    return true;
  } catch (const std::exception&) {
    util::remove_file_quietly(tmp);
    return false;
  }
}

}  // namespace picker
