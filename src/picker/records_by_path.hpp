#pragma once
// The new records of a tag by file path, kept compactly: a run over years
// of measurement files holds hundreds of thousands of them at once. The
// record keys are kept once for all records with the same keys, and each
// record's path and values are packed into a few large shared blocks, so
// that a record costs about its value bytes and the whole set is freed in
// a few steps.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trend_common/schema.hpp"

namespace picker {

/// Summary records by file path.
class RecordsByPath {
 public:
  RecordsByPath() = default;
  RecordsByPath(std::initializer_list<std::pair<std::string, trend::Record>> records);

  /// Adds `record` under `path`. Returns false, changing nothing, when
  /// `path` holds a record already.
  bool emplace(std::string_view path, const trend::Record& record);

  /// The values of `record` packed as emplace_packed takes them. Needs no
  /// dictionary, so that the threads that read the files can pack their
  /// records and free them where they were made.
  static std::string pack(const trend::Record& record);

  /// The number of the key list `keys` (in order) for emplace_packed,
  /// kept from now on. Adding records whose keys are always the same asks
  /// for it once.
  std::size_t key_set(std::span<const std::string_view> keys);

  /// emplace of the record whose keys are the list `keys` (key_set) and
  /// whose values pack() gave as `packed`. Throws std::out_of_range for a
  /// key list number that key_set did not give.
  bool emplace_packed(std::string_view path, std::size_t keys, std::string_view packed);

  /// The record stored under `path`, rebuilt: the same keys in the same
  /// order and the same values (doubles bit for bit). Throws
  /// std::out_of_range when `path` holds none.
  trend::Record at(std::string_view path) const;

  /// True when `path` holds a record.
  bool contains(std::string_view path) const;

  /// Removes the record of `path`; returns how many there were (0 or 1).
  /// Its bytes stay in their block until the dictionary goes.
  std::size_t erase(std::string_view path);

  std::size_t size() const { return where_.size() - erased_; }
  bool empty() const { return size() == 0; }

 private:
  /// Where a record's bytes start: block index and offset in the block.
  struct Place {
    std::uint32_t block, offset;
  };
  std::size_t find_slot(std::string_view path) const;  // slot of the record of `path`, or NONE
  void grow_slots();
  std::string_view path_parts(std::size_t record, std::string_view& folder) const;

  static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
  std::vector<std::vector<std::string>> key_sets_;  ///< distinct key lists, usually one
  std::vector<std::string> folders_;                ///< distinct path heads up to a separator
  std::vector<std::string> blocks_;                 ///< records, back to back; never reallocated
  std::vector<Place> where_;                        ///< by record number
  std::vector<std::uint32_t> hashes_;               ///< of each record's path
  std::vector<std::uint32_t> slots_;                ///< by path hash: record number + 1, or 0
  std::string scratch_;                             ///< the record being encoded
  std::size_t erased_ = 0;                          ///< records removed (their where_ block is GONE)
  static constexpr std::uint32_t GONE = ~std::uint32_t{0};
};

}  // namespace picker
