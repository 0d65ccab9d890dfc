#pragma once
// The file index of a tag: what a run learnt from each measurement file that
// it read, so that a later run need not read the file again while it stays
// unchanged. The index is a cache: every entry is checked against the file's
// current state before it is used, and an index that does not pass every
// check is not used at all.

#include <cstdint>
#include <limits>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "picker/data_parser.hpp"

namespace picker {

/// The folder of the file indexes in the install folder, one file per tag.
inline constexpr std::string_view INDEX_DIR = "picker_index";

/// The measurement time of the entry of a file that a run set aside: that
/// file is neither read nor listed again while it stays unchanged.
inline constexpr std::int64_t SET_ASIDE_TIME = std::numeric_limits<std::int64_t>::min();

/// The handed_up_to of an index written when its tag had no comparable mark.
inline constexpr std::int64_t NOTHING_HANDED = std::numeric_limits<std::int64_t>::min();

/// The identity and state of a file: what changes when the file is replaced,
/// renamed over, written, cut or touched.
struct FileState {
  std::uint64_t id = 0;        ///< inode number
  std::uint64_t size = 0;      ///< bytes
  std::uint64_t mtime_ns = 0;  ///< modification time in nanoseconds since the epoch (wrapping)
  std::uint64_t ctime_ns = 0;  ///< status change time, likewise; moves on every change
};

/// What an index was written for: the reader and time-zone rules that
/// produced its measurement times and the tag folder whose files it
/// describes. An index written for another key is foreign.
struct IndexKey {
  std::uint32_t reader_version = READER_VERSION;
  std::uint64_t zone_rules = 0;     ///< util::zone_rules_fingerprint of the run
  std::uint64_t folder_device = 0;  ///< the tag folder's file system
  std::uint64_t folder_id = 0;      ///< the tag folder's inode number
};

/// A tag's index as an earlier run left it. Entries are found by file name
/// through a hash table; an entry counts only when the file's state is the
/// same. Memory: the file's bytes and at most 20 bytes more per entry.
class TagIndex {
 public:
  TagIndex() = default;

  /// The index in `bytes` (a whole index file). Empty unless the bytes are an
  /// index of this format and reader version for `key`, whole and unchanged.
  static TagIndex parse(std::string bytes, const IndexKey& key);

  /// parse of the file's content; empty when it is missing or unreadable.
  static TagIndex load(const std::filesystem::path& file, const IndexKey& key);

  /// The measurement time stored for `name` when its entry has exactly
  /// `state`. Safe to call from several threads at once.
  std::optional<std::int64_t> find(std::string_view name, const FileState& state) const;

  /// True when the index has an entry for `name`, whatever its state: a run
  /// has seen a file of that name. Safe to call from several threads at once.
  bool contains(std::string_view name) const;

  /// The tag's mark (UTC seconds) when the index was written: every file
  /// that runs handed over up to then, and every file they passed over as
  /// not new, has an entry. NOTHING_HANDED for an empty index.
  std::int64_t handed_up_to() const { return valid_ ? handed_up_to_ : NOTHING_HANDED; }

  /// The number of entries.
  std::size_t size() const { return offsets_.size(); }

  /// True when `file_bytes` is the file this index was read from.
  bool same_file(std::string_view file_bytes) const { return valid_ && bytes_ == file_bytes; }

 private:
  std::string_view name_at(std::size_t entry) const;
  void build_slots();

  std::string bytes_;
  std::vector<std::uint32_t> offsets_;  ///< where each entry starts in bytes_
  std::vector<std::uint32_t> slots_;    ///< by name hash: entry + 1, or 0 for a free slot
  std::int64_t handed_up_to_ = NOTHING_HANDED;
  bool valid_ = false;
};

/// Collects the entries of a tag's next index, in listing order.
class IndexBuilder {
 public:
  explicit IndexBuilder(const IndexKey& key);

  /// Makes room for `count` entries whose names take `name_bytes` in all.
  void reserve(std::size_t count, std::size_t name_bytes);

  /// Adds what a successful read (or an unchanged entry) says of `name`.
  void add(std::string_view name, const FileState& state, std::int64_t measure_time);

  /// The whole index file: header (with `handed_up_to`, the tag's mark
  /// after the run, see TagIndex::handed_up_to), entries and checksum.
  std::string finish(std::int64_t handed_up_to) &&;

 private:
  std::string bytes_;
  std::uint64_t count_ = 0;
};

/// The name of a tag's index file in INDEX_DIR: the tag and ".idx", or, for
/// a tag too long for that and the ".tmp" of save_index within 255 bytes,
/// the tag's end, "~", 16 hex digits of a hash of the tag and ".idx". Each
/// tag has its own name, and none of them ends like the temporary files of
/// save_index.
std::string index_file_name(std::string_view tag);

/// Replaces `file` with `bytes` through a temporary file in the same folder
/// and a rename, creating the folder when needed. Without a flush to disk: a
/// file cut short by a crash fails its checksum and is rebuilt. Returns
/// false, leaving no temporary file, when any step fails.
bool save_index(const std::filesystem::path& file, std::string_view bytes);

}  // namespace picker
