#include "picker/gather.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>

#include "picker/data_parser.hpp"
#include "picker/failure_report.hpp"
#include "util/file.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/time_util.hpp"

namespace picker {

namespace {

/// An entry of the tag folder whose name makes it a measurement file, if
/// it is a regular file.
struct Entry {
  std::string name;
  bool listed_regular;  ///< the listing says regular file (no link, no unknown type)
};

/// The listing of a tag folder, kept open for the state of its entries.
struct Folder {
  std::filesystem::path on_disk;
  std::optional<util::OpenFolder> open;
  std::vector<Entry> entries;
  IndexKey key;
};

/// Lists the entries with measurement file names that are or may be
/// regular files (links, and entries whose type the listing does not
/// tell, are stat-ed later), in listing order.
Folder list_folder(const RunContext& ctx, const std::string& folder) {
  Folder out;
  out.on_disk = ctx.at(folder);
  for (util::FolderEntry& entry : list_named(out.on_disk, folder)) {
    if (!has_measurement_name(entry.name)) continue;
    if (entry.kind && *entry.kind != util::FileKind::regular) continue;
    out.entries.push_back({std::move(entry.name), entry.kind.has_value()});
  }
  out.open.emplace(out.on_disk);
  if (std::optional<util::FileState> st = util::file_state(out.on_disk)) {
    out.key.folder_device = st->device;
    out.key.folder_id = st->id;
  }
  return out;
}

/// What became of one entry.
struct Probe {
  enum Kind { NOT_MEASUREMENT, KNOWN, READ } kind = NOT_MEASUREMENT;
  std::optional<FileState> state;  ///< when it could be stat-ed as a regular file
  double ctime = 0;                ///< status change time in seconds
  std::int64_t known_time = 0;     ///< KNOWN: from the index
  std::string path;                ///< READ: the listed path
  std::optional<ParsedFile> parsed;
  std::exception_ptr failure;
};

/// Stats `entry` (following links), decides whether it is a measurement
/// file, and reads it unless the index holds its measurement time and that
/// is no newer than the mark (`old` says which times are).
void probe(const RunContext& ctx, const Folder& listing, const std::string& folder, const Entry& entry,
           const TagIndex* index, const std::function<bool(std::int64_t)>& old, Probe& out) {
  out = Probe();
  std::optional<util::FileState> st = listing.open->state_of(entry.name);
  if (st && st->kind == util::FileKind::regular) {
    out.state =
        FileState{st->id, st->size, static_cast<std::uint64_t>(st->mtime_ns), static_cast<std::uint64_t>(st->ctime_ns)};
    out.ctime = 1e-9 * static_cast<double>(st->ctime_ns);
  } else if (!entry.listed_regular) {
    return;  // a link to no regular file
  }
  // An entry listed as a regular file stays a measurement file even when it
  // cannot be stat-ed now: the reader then says what is wrong with it.
  if (out.state && index) {
    if (std::optional<std::int64_t> when = index->find(entry.name, *out.state); when && old(*when)) {
      out.kind = Probe::KNOWN;
      out.known_time = *when;
      return;
    }
  }
  out.kind = Probe::READ;
  out.path = util::join_path(folder, entry.name, ctx.platform->path_sep);
  try {
    // Without a work folder the listed path is the path to open.
    out.parsed = data_parser(ctx.work_dir.empty() ? out.path : util::path_text(ctx.at(out.path)));
  } catch (...) {
    out.failure = std::current_exception();
  }
}

bool vanished(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const util::IoError& e) {
    return e.error_number() == ENOENT;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::pair<FileIndex, DataDict> fetch_data(const RunContext& ctx, const std::string& folder, const Mark& mark) {
  return Gatherer(ctx, false).fetch(last_component(folder, *ctx.platform), folder, mark);
}

Gatherer::Gatherer(const RunContext& ctx, bool use_index)
    : ctx_(ctx), use_index_(use_index), pool_(ctx.read_threads ? ctx.read_threads : default_read_threads()) {}

std::pair<FileIndex, DataDict> Gatherer::fetch(const std::string& tag, const std::string& folder, const Mark& mark) {
  pending_index_.reset();
  // A file changed this recently may change again within the same time
  // stamp: it is read, but not indexed.
  const double settled_before = util::now_seconds() - ctx_.index_settle_seconds;
  Folder listing = list_folder(ctx_, folder);

  std::optional<TagIndex> index;
  std::optional<IndexBuilder> next;
  if (use_index_) {
    if (!zone_rules_) zone_rules_ = util::zone_rules_fingerprint();
    listing.key.zone_rules = *zone_rules_;
    index = TagIndex::load(ctx_.at(util::join_path(INDEX_DIR, index_file_name(tag))), listing.key);
    next.emplace(listing.key);
  }

  const bool comparable = mark.offset_seconds.has_value();
  // A mark without offset compares with no time: every file is read, and
  // the first one that reads ends the run.
  const std::function<bool(std::int64_t)> old = [&](std::int64_t when) {
    return comparable && when * 1000000 <= mark.micros;
  };

  std::vector<Probe> ring(pool_.ahead());
  FileIndex sorted;
  DataDict records;
  GatherStats ignored;
  GatherStats& counts = ctx_.gather_stats ? *ctx_.gather_stats : ignored;
  auto produce = [&](std::size_t i) {
    probe(ctx_, listing, folder, listing.entries[i], index ? &*index : nullptr, old, ring[i % ring.size()]);
  };
  auto take = [&](std::size_t i) {
    Probe& p = ring[i % ring.size()];
    const Entry& entry = listing.entries[i];
    if (p.kind == Probe::NOT_MEASUREMENT) return;
    ++counts.listed;
    if (p.kind == Probe::KNOWN) {
      ++counts.reused;
      next->add(entry.name, *p.state, p.known_time);
      return;
    }
    ++counts.read;
    if (p.failure) {
      // A file that the device removed after the listing is no failure.
      if (vanished(p.failure)) return;
      in_step("reading measurement file \"" + p.path + "\"", [&] { std::rethrow_exception(p.failure); });
    }
    if (!comparable)
      throw std::runtime_error("cannot compare a mark without UTC offset with the measurement time of \"" + p.path +
                               "\"");
    const std::int64_t when = p.parsed->measure_time;
    // A reader failure is never kept, nor a file that may still be written.
    if (next && p.state && p.ctime < settled_before) next->add(entry.name, *p.state, when);
    if (old(when)) return;
    sorted.emplace_back(when, p.path);
    records.emplace(std::move(p.path), std::move(p.parsed->record));
  };
  pool_.run_in_order(listing.entries.size(), produce, take);

  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (next) {
    std::string bytes = std::move(*next).finish();
    if (!index->same_file(bytes)) {
      pending_tag_ = tag;
      pending_index_ = std::move(bytes);
    }
  }
  return {std::move(sorted), std::move(records)};
}

void Gatherer::save_index(const std::string& tag) noexcept {
  if (!pending_index_ || pending_tag_ != tag) return;
  try {
    picker::save_index(ctx_.at(util::join_path(INDEX_DIR, index_file_name(tag))), *pending_index_);
  } catch (...) {
    // Out of memory for a path: the index stays as it was.
  }
  pending_index_.reset();
}

}  // namespace picker
