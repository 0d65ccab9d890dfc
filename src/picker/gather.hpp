#pragma once
// Gathering the new records of a tag: the tag folder's measurement files
// with their state, the file index that spares an unchanged file its read,
// and the reads of the others on a small pool of threads. The outcome is
// what reading every file in listing order gives: the same records, the
// same first failure, the same skipped files.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "picker/file_index.hpp"
#include "picker/marks.hpp"
#include "picker/plugin.hpp"
#include "picker/read_pool.hpp"
#include "picker/records_by_path.hpp"
#include "picker/run_context.hpp"

namespace picker {

/// What gathering did, summed over the tags it gathered.
struct GatherStats {
  std::size_t listed = 0;  ///< measurement files listed
  std::size_t read = 0;    ///< files handed to the reader
  std::size_t reused = 0;  ///< files whose measurement time came from the index
};

/// The new measurement files of a tag folder (later than `mark`), sorted by
/// measurement time (stable), and the records by file path. Reads every
/// measurement file (no file index); a file that vanished after the listing
/// is skipped. A file that may still be arriving (changed within
/// ctx.settle_seconds, or StillArriving) is named on standard output and
/// nothing from its measurement time on is returned (for a file that cannot
/// be read: the time its name gives; without one, nothing at all). A file
/// that cannot be read and is settled is set aside (set_aside) and passed
/// over. A run gathers through a Gatherer, which also uses the file index.
std::pair<NewFiles, RecordsByPath> fetch_data(const RunContext& ctx, const std::string& folder, const Mark& mark);

/// fetch_data for every tag of a run, with the file indexes and one read
/// pool for the whole run.
class Gatherer {
 public:
  /// With `use_index` the indexes in INDEX_DIR of the work folder are read
  /// and written; without it every file is read and no index is touched.
  Gatherer(const RunContext& ctx, bool use_index);
  ~Gatherer();
  Gatherer(const Gatherer&) = delete;
  Gatherer& operator=(const Gatherer&) = delete;

  /// The new measurement files of `folder` (later than `mark`), sorted by
  /// measurement time (stable), and their records by file path; failures as
  /// fetch_data. Keeps what it learnt for save_index.
  std::pair<NewFiles, RecordsByPath> fetch(const std::string& tag, const std::string& folder, const Mark& mark);

  /// Writes the index that the last fetch of `tag` learnt, with the tag's
  /// mark after its run (`handed_up_to`, UTC seconds; NOTHING_HANDED for a
  /// mark without offset), unless it equals the one found there. Never
  /// throws: an index that cannot be written only costs the next run its
  /// reads (and the notice of files that arrive late meanwhile).
  void save_index(const std::string& tag, std::int64_t handed_up_to) noexcept;

  /// The tag and folder that the run gathers after the next fetch, if any:
  /// that fetch lists the folder and loads the tag's index on a thread of
  /// its own while its own files are read, and both are used when no script
  /// ran in between (else they are read again).
  void list_next(std::optional<std::pair<std::string, std::string>> tag_and_folder);

 private:
  struct Work;
  struct Ahead;
  std::unique_ptr<Work> prepare(const std::string& tag, const std::string& folder, const Mark& mark);
  std::uint64_t zone_rules();
  std::filesystem::path index_path(const std::string& tag) const;

  const RunContext& ctx_;
  bool use_index_;
  std::optional<std::uint64_t> zone_rules_;
  ReadPool pool_;
  std::string pending_tag_;
  std::optional<IndexBuilder> pending_builder_;
  TagIndex pending_old_;  ///< the index that the last fetch found
  std::optional<std::pair<std::string, std::string>> next_;  ///< tag and folder
  std::unique_ptr<Ahead> ahead_;  ///< the listing and index of the next tag, in work or made
};

}  // namespace picker
