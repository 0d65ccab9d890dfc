#include "picker/gather.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <thread>

#include "picker/arrival.hpp"
#include "picker/data_parser.hpp"
#include "picker/failure_report.hpp"
#include "picker/set_aside.hpp"
#include "picker/tag_folders.hpp"
#include "util/file.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/time_util.hpp"

namespace picker {

namespace {

/// An entry of the tag folder whose name makes it a measurement file, if
/// it is a regular file. Its name lies in the folder's `names`.
struct Entry {
  std::uint32_t name_at;
  std::uint32_t name_size : 31;
  std::uint32_t listed_regular : 1;  ///< the listing, or a look at the entry itself, says regular file
  /// The measurement time that the name's stamp gives (name_time),
  /// NO_NAME_TIME, or NOT_WORKED_OUT for a file that the index knows. Worked
  /// out on one thread, beside the listing: the reading threads' own zone
  /// look-ups would wait for each other, the C library takes one lock for
  /// all of them.
  std::int64_t name_time;
};
constexpr std::int64_t NO_NAME_TIME = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t NOT_WORKED_OUT = NO_NAME_TIME + 1;

/// The listing of a tag folder, kept open for the state of its entries.
struct Folder {
  std::filesystem::path on_disk;
  std::optional<util::OpenFolder> open;
  std::vector<Entry> entries;
  std::string names;  ///< the entries' names, back to back: a folder may hold years of files
  /// Entries with measurement file names that are links or special files,
  /// with what they are: skipped, and named once when the tag is handled.
  std::vector<std::pair<std::string, const char*>> skipped;
  IndexKey key;
  std::string_view name(const Entry& entry) const {
    return std::string_view(names).substr(entry.name_at, entry.name_size);
  }
};

/// What keeps an entry of a tag folder from being read: a link, a special
/// file; none for a regular file (and a folder, which is no file at all).
const char* not_readable(util::FileKind kind) {
  switch (kind) {
    case util::FileKind::link: return "a symbolic link";
    case util::FileKind::other: return "a special file (a FIFO, socket or device)";
    default: return nullptr;
  }
}

/// The measurement time that the name of a file gives (its part before the
/// first "." as local "YYYYmmddHHMMSS"): that of a file that cannot be
/// read, and the one its reader finds when the file names itself.
std::optional<std::int64_t> name_time(std::string_view name) {
  std::optional<util::CivilTime> t = util::parse_compact_stamp(name.substr(0, name.find('.')));
  if (!t) return std::nullopt;
  try {
    return util::local_to_utc(*t);
  } catch (...) {
    return std::nullopt;
  }
}

/// Lists the entries with measurement file names that are regular files, in
/// listing order; links and special files go to `skipped`. An entry whose
/// type the listing does not tell is looked at, without following a link;
/// one that cannot be looked at is listed, and its read says what is wrong.
Folder list_folder(const RunContext& ctx, const std::string& folder) {
  Folder out;
  out.on_disk = ctx.at(folder);
  std::vector<util::FolderEntry> listed = list_named(out.on_disk, folder);
  out.entries.reserve(listed.size());
  for (util::FolderEntry& entry : listed) {
    if (!has_measurement_name(entry.name)) continue;
    std::optional<util::FileKind> kind = entry.kind;
    if (!kind) {
      if (std::optional<util::FileState> st = util::link_state(out.on_disk / util::path_of(entry.name)))
        kind = st->kind;
    }
    if (kind && *kind != util::FileKind::regular) {
      if (const char* what = not_readable(*kind)) out.skipped.emplace_back(std::move(entry.name), what);
      continue;
    }
    if (out.names.size() + entry.name.size() > UINT32_MAX || entry.name.size() > INT32_MAX)
      throw std::length_error("too many names in \"" + folder + "\"");
    out.entries.push_back({static_cast<std::uint32_t>(out.names.size()),
                           static_cast<std::uint32_t>(entry.name.size()) & 0x7fffffffu, kind.has_value(),
                           NOT_WORKED_OUT});
    out.names += entry.name;
  }
  listed = {};
  out.open.emplace(out.on_disk);
  if (std::optional<util::FileState> st = util::file_state(out.on_disk)) {
    out.key.folder_device = st->device;
    out.key.folder_id = st->id;
  }
  return out;
}

/// Works out the name times of the entries that `index` (if any) does not
/// know: the files that are read.
void work_out_name_times(Folder& listing, const TagIndex* index) {
  for (Entry& entry : listing.entries) {
    const std::string_view name = listing.name(entry);
    if (!index || !index->contains(name)) entry.name_time = name_time(name).value_or(NO_NAME_TIME);
  }
}

/// The name time of `entry`, worked out now when the listing did not.
std::optional<std::int64_t> name_time_of(const Folder& listing, const Entry& entry) {
  if (entry.name_time == NOT_WORKED_OUT) return name_time(listing.name(entry));
  if (entry.name_time == NO_NAME_TIME) return std::nullopt;
  return entry.name_time;
}

/// What became of one entry.
struct Probe {
  enum Kind { NOT_MEASUREMENT, KNOWN, READ } kind = NOT_MEASUREMENT;
  std::optional<FileState> state;  ///< when it could be stat-ed as a regular file
  std::optional<double> changed;   ///< with a state: its last change (last_change) in seconds
  std::int64_t known_time = 0;     ///< KNOWN: from the index (SET_ASIDE_TIME for a file set aside)
  std::int64_t measure_time = 0;  ///< READ, read: from the file
  std::string packed;             ///< READ, read: its record, RecordsByPath::pack
  std::exception_ptr failure;
};

/// Takes the state of a regular file into `out`.
void take_state(const util::FileState& st, Probe& out) {
  out.state =
      FileState{st.id, st.size, static_cast<std::uint64_t>(st.mtime_ns), static_cast<std::uint64_t>(st.ctime_ns)};
  out.changed = last_change(st);
}

/// Decides whether `entry` is a measurement file and reads it unless the
/// index holds its measurement time and that is no newer than the mark
/// (`old` says which times are). A file that the index has no entry for is
/// opened at once, and the open's own check gives its state: one look at
/// the file in all. One that the index knows is stat-ed first (following
/// links), and read only when it changed or is new by its time.
void probe(const RunContext& ctx, const Folder& listing, const std::string& folder, const Entry& entry,
           const TagIndex* index, const std::function<bool(std::int64_t)>& old, Probe& out) {
  out = Probe();
  const std::string_view name = listing.name(entry);
  const bool look_first = !entry.listed_regular || (index && index->contains(name));
  if (look_first) {
    std::optional<util::FileState> st = listing.open->state_of(name);
    if (st && st->kind == util::FileKind::regular) {
      take_state(*st, out);
    } else if (!entry.listed_regular) {
      return;  // a link to no regular file
    }
  }
  // An entry listed as a regular file stays a measurement file even when it
  // cannot be stat-ed now: the reader then says what is wrong with it.
  if (out.state && index) {
    // A file set aside stays aside while it is unchanged: listed once.
    if (std::optional<std::int64_t> when = index->find(name, *out.state);
        when && (*when == SET_ASIDE_TIME || old(*when))) {
      out.kind = Probe::KNOWN;
      out.known_time = *when;
      return;
    }
  }
  out.kind = Probe::READ;
  // The listed path lives only as long as the read: the reading threads
  // keep nothing of their own past it.
  const std::string listed = util::join_path(folder, name, ctx.platform->path_sep);
  // Without a work folder the listed path is the path to open.
  const std::string full = ctx.work_dir.empty() ? listed : util::path_text(ctx.at(listed));
  try {
    util::FileState st;
    util::File file = listing.open->open_regular(name, util::path_of(full), &st);
    take_state(st, out);
    const KnownStamp known{name.substr(0, name.find('.')), entry.name_time};
    const bool worked_out = entry.name_time != NO_NAME_TIME && entry.name_time != NOT_WORKED_OUT;
    ParsedFile parsed = data_parser(file, st.size, full, trend::CURRENT_PLATFORM, worked_out ? &known : nullptr);
    // Packed here, the record is freed by the thread that made it, and the
    // main thread only files it.
    if (!std::equal(parsed.record.begin(), parsed.record.end(), trend::RESKEYS.begin(), trend::RESKEYS.end(),
                    [](const auto& field, std::string_view key) { return field.first == key; }))
      throw std::logic_error("the reader's record keys are not RESKEYS");
    out.measure_time = parsed.measure_time;
    out.packed = RecordsByPath::pack(parsed.record);
  } catch (...) {
    out.failure = std::current_exception();
    // A file that cannot be opened keeps the state that a look at it gives,
    // as a file set aside needs for its index entry.
    if (!look_first && !out.state) {
      std::optional<util::FileState> st = listing.open->state_of(name);
      if (st && st->kind == util::FileKind::regular) take_state(*st, out);
    }
  }
}

/// What a reader failure says of its file.
enum class Failed {
  vanished,  ///< removed after the listing: no failure at all
  arriving,  ///< still being written, or a passing trouble of the system: wait for the next run
  unreadable ///< the file itself cannot be read (damaged, when it is settled)
};

Failed classify(const std::exception_ptr& failure, std::string& reason) {
  try {
    std::rethrow_exception(failure);
  } catch (const StillArriving& e) {
    reason = e.what();
    return Failed::arriving;
  } catch (const util::IoError& e) {
    reason = e.what();
    switch (e.error_number()) {
      case ENOENT: return Failed::vanished;
      // Out of handles or memory, or an interrupted call: nothing that the
      // file can be blamed for.
      case EMFILE:
      case ENFILE:
      case ENOMEM:
      case EINTR:
      case EAGAIN:
      // Held open by another program, its writer most likely (a sharing
      // violation on Windows).
      case EBUSY: return Failed::arriving;
      default: return Failed::unreadable;
    }
  } catch (const std::exception& e) {
    reason = e.what();
    return Failed::unreadable;
  } catch (...) {
    reason = "unknown failure";
    return Failed::unreadable;
  }
}

}  // namespace

std::pair<NewFiles, RecordsByPath> fetch_data(const RunContext& ctx, const std::string& folder, const Mark& mark) {
  return Gatherer(ctx, false).fetch(last_component(folder, *ctx.platform), folder, mark);
}

/// One tag's gathering: its listing, its index and the results of the
/// reads, from the moment its reads may start to its last take.
struct Gatherer::Work {
  explicit Work(Folder folder_listing) : listing(std::move(folder_listing)) {}

  std::string tag, folder;
  Mark mark;
  double listed_at = 0;  ///< the wall clock just before the listing
  Folder listing;
  std::optional<TagIndex> index;
  std::optional<IndexBuilder> next;
  std::function<bool(std::int64_t)> old;
  std::vector<Probe> ring;
  std::function<void(std::size_t)> produce;
};

/// The listing of the next tag's folder, made while the current tag's files
/// are read.
struct Gatherer::Ahead {
  std::string tag, folder;
  std::uint64_t scripts_started = 0;  ///< the run's count of scripts started when it began
  bool load_index = false;
  double listed_at = 0;
  std::optional<Folder> listing;
  std::optional<TagIndex> index;  ///< with load_index, unless loading failed
  bool timed = false;             ///< the listing's name times are worked out
  std::exception_ptr failure;
  std::thread thread;
};

Gatherer::Gatherer(const RunContext& ctx, bool use_index)
    : ctx_(ctx), use_index_(use_index), pool_(ctx.read_threads ? ctx.read_threads : default_read_threads()) {
  // Taken once, before any thread of the Gatherer needs it.
  if (use_index_) zone_rules_ = util::zone_rules_fingerprint();
}

Gatherer::~Gatherer() {
  if (ahead_ && ahead_->thread.joinable()) ahead_->thread.join();
}

void Gatherer::list_next(std::optional<std::pair<std::string, std::string>> tag_and_folder) {
  next_ = std::move(tag_and_folder);
}

std::filesystem::path Gatherer::index_path(const std::string& tag) const {
  return ctx_.at(util::join_path(INDEX_DIR, index_file_name(tag)));
}

std::unique_ptr<Gatherer::Work> Gatherer::prepare(const std::string& tag, const std::string& folder, const Mark& mark) {
  std::optional<Folder> listing;
  std::optional<TagIndex> index;
  double listed_at = 0;
  bool timed = false;
  if (ahead_) {
    std::unique_ptr<Ahead> ahead = std::move(ahead_);
    ahead->thread.join();
    // A script that ran since may have changed the folder or the index: both
    // are read again.
    const std::uint64_t started = ctx_.scripts_started ? *ctx_.scripts_started : 0;
    if (ahead->tag == tag && ahead->folder == folder && ahead->scripts_started == started) {
      if (ahead->failure) std::rethrow_exception(ahead->failure);
      listing.emplace(std::move(*ahead->listing));
      listed_at = ahead->listed_at;
      index = std::move(ahead->index);
      timed = ahead->timed;
    }
  }
  if (!listing) {
    // The file system's clock, which gave the files their change times.
    listed_at = util::now_seconds();
    listing.emplace(list_folder(ctx_, folder));
  }
  if (use_index_ && !index) {
    listing->key.zone_rules = zone_rules();
    index = TagIndex::load(index_path(tag), listing->key);
    timed = false;
  }
  if (!timed) work_out_name_times(*listing, index ? &*index : nullptr);
  auto work = std::make_unique<Work>(std::move(*listing));
  Work& w = *work;
  w.tag = tag;
  w.folder = folder;
  w.mark = mark;
  w.listed_at = listed_at;
  if (use_index_) {
    w.index = std::move(index);
    w.next.emplace(w.listing.key);
    w.next->reserve(w.listing.entries.size(), w.listing.names.size());
  }
  // A mark without offset compares with no time: every file is read, and
  // the first one that reads ends the run.
  const bool comparable = w.mark.offset_seconds.has_value();
  w.old = [&w, comparable](std::int64_t when) {
    return comparable && w.mark.stored && when * 1000000 <= w.mark.micros;
  };
  w.ring.resize(pool_.ahead());
  w.produce = [this, &w](std::size_t i) {
    probe(ctx_, w.listing, w.folder, w.listing.entries[i], w.index ? &*w.index : nullptr, w.old,
          w.ring[i % w.ring.size()]);
  };
  return work;
}

std::uint64_t Gatherer::zone_rules() {
  if (!zone_rules_) zone_rules_ = util::zone_rules_fingerprint();
  return *zone_rules_;
}

std::pair<NewFiles, RecordsByPath> Gatherer::fetch(const std::string& tag, const std::string& folder,
                                                   const Mark& mark) {
  pending_builder_.reset();
  std::unique_ptr<Work> work = prepare(tag, folder, mark);
  Work& w = *work;
  if (next_) {
    // Listed meanwhile, the next folder costs its reads no wait; its index
    // too, unless it is the one this tag writes.
    auto ahead = std::make_unique<Ahead>();
    ahead->tag = std::move(next_->first);
    ahead->folder = std::move(next_->second);
    next_.reset();
    ahead->scripts_started = ctx_.scripts_started ? *ctx_.scripts_started : 0;
    ahead->load_index = use_index_ && index_file_name(ahead->tag) != index_file_name(tag);
    Ahead& a = *ahead;
    a.thread = std::thread([this, &a] {
      try {
        a.listed_at = util::now_seconds();
        a.listing.emplace(list_folder(ctx_, a.folder));
      } catch (...) {
        a.failure = std::current_exception();
        return;
      }
      try {
        if (a.load_index) {
          a.listing->key.zone_rules = *zone_rules_;
          a.index = TagIndex::load(index_path(a.tag), a.listing->key);
        }
        if (a.index || !use_index_) {
          work_out_name_times(*a.listing, a.index ? &*a.index : nullptr);
          a.timed = true;
        }
      } catch (...) {
        // Out of memory: the tag's own turn loads the index again.
        a.index.reset();
      }
    });
    ahead_ = std::move(ahead);
  }
  const bool comparable = w.mark.offset_seconds.has_value();
  if (ctx_.err) {
    for (const auto& [name, what] : w.listing.skipped)
      *ctx_.err << "SKIPPED: \"" << util::join_path(folder, name, ctx_.platform->path_sep) << "\" is " << what
                << "; only regular files are read" << std::endl;
  }

  NewFiles sorted;
  sorted.reserve(w.listing.entries.size(), w.listing.names.size());
  RecordsByPath records;
  const std::size_t record_keys = records.key_set(trend::RESKEYS);
  GatherStats ignored;
  GatherStats& counts = ctx_.gather_stats ? *ctx_.gather_stats : ignored;
  // The tag stops before the earliest file that may still be arriving:
  // nothing from its measurement time on is handed over in this run.
  std::optional<std::int64_t> hold_from;
  std::string held_path, held_why;
  std::size_t waiting = 0;
  auto wait_for = [&](const std::string& path, std::optional<std::int64_t> when, const std::string& why) {
    const std::int64_t from = when.value_or(std::numeric_limits<std::int64_t>::min());
    ++waiting;
    if (hold_from && *hold_from <= from) return;
    hold_from = from;
    held_path = path;
    held_why = why;
  };
  auto listed_time = [&](std::size_t i) { return name_time_of(w.listing, w.listing.entries[i]); };
  auto take = [&](std::size_t i) {
    Probe& p = w.ring[i % w.ring.size()];
    const std::string_view name = w.listing.name(w.listing.entries[i]);
    if (p.kind == Probe::NOT_MEASUREMENT) return;
    ++counts.listed;
    if (p.kind == Probe::KNOWN) {
      ++counts.reused;
      w.next->add(name, *p.state, p.known_time);
      return;
    }
    ++counts.read;
    const std::string path = util::join_path(folder, name, ctx_.platform->path_sep);
    const bool arriving = p.changed && may_still_arrive(*p.changed, w.listed_at, ctx_.settle_seconds);
    const auto changed_text = [&] {
      return "changed " + std::to_string(static_cast<long long>(std::floor(w.listed_at - *p.changed))) +
             " s ago, it may still be arriving";
    };
    if (p.failure) {
      std::string reason;
      switch (classify(p.failure, reason)) {
        case Failed::vanished: return;  // a file that the device removed after the listing is no failure
        case Failed::arriving: wait_for(path, listed_time(i), reason); return;
        case Failed::unreadable:
          if (arriving) {
            wait_for(path, listed_time(i), "cannot be read yet (" + reason + "), " + changed_text());
            return;
          }
          in_step("setting aside measurement file \"" + path + "\"", [&] { set_aside(ctx_, path, reason); });
          if (w.next && p.state) w.next->add(name, *p.state, SET_ASIDE_TIME);
          return;
      }
    }
    if (!comparable)
      throw std::runtime_error("cannot compare a mark without UTC offset with the measurement time of \"" + path +
                               "\"");
    const std::int64_t when = p.measure_time;
    // A sensor whose clock was wrong once must not move the mark past every
    // later true measurement: such a file waits until the clock passes it.
    if (static_cast<double>(when) > w.listed_at + FUTURE_MARGIN_SECONDS) {
      if (!arriving && w.next && p.state) w.next->add(name, *p.state, when);
      *ctx_.err << "FUTURE: \"" << path << "\": measured at " << util::format_utc(when, "%Y-%m-%dT%H:%M:%SZ")
                << ", more than a day after this run's clock; it is handed over once the clock has passed it\n";
      return;
    }
    if (arriving) {
      // Not indexed yet; one that is not new waits for nothing.
      if (!w.old(when)) wait_for(path, when, changed_text());
      return;
    }
    if (w.next && p.state) w.next->add(name, *p.state, when);
    if (w.old(when)) {
      // Not new by its time, but no run ever handed it over or passed over
      // it: a file that arrived after newer ones (a gateway's buffer, a
      // clock set back). Handed over now, out of time order.
      const bool late = w.index && !w.index->contains(name) && when <= w.index->handed_up_to();
      if (!late) return;
      *ctx_.out << "# late file \"" << path << "\": measured at " << util::format_utc(when, "%Y-%m-%dT%H:%M:%SZ")
                << ", before the tag's mark; handed over now\n";
    }
    records.emplace_packed(path, record_keys, p.packed);
    sorted.emplace_back(when, path);
  };
  pool_.run_in_order(w.listing.entries.size(), w.produce, take);

  sorted.sort_by_time();
  if (hold_from) {
    *ctx_.out << "# waiting for \"" << held_path << "\"";
    if (waiting > 1) *ctx_.out << " and " << waiting - 1 << " more";
    *ctx_.out << ": " << held_why << "; the tag goes on from it in a later run\n";
    auto held = std::find_if(sorted.begin(), sorted.end(), [&](const auto& e) { return e.first >= *hold_from; });
    for (auto it = held; it != sorted.end(); ++it) records.erase((*it).second);
    sorted.resize(static_cast<std::size_t>(held - sorted.begin()));
  }
  if (w.next) {
    pending_tag_ = tag;
    pending_builder_ = std::move(*w.next);
    pending_old_ = std::move(*w.index);
  }
  return {std::move(sorted), std::move(records)};
}

void Gatherer::save_index(const std::string& tag, std::int64_t handed_up_to) noexcept {
  if (!pending_builder_ || pending_tag_ != tag) return;
  try {
    std::string bytes = std::move(*pending_builder_).finish(handed_up_to);
    if (!pending_old_.same_file(bytes))
      picker::save_index(ctx_.at(util::join_path(INDEX_DIR, index_file_name(tag))), bytes);
  } catch (...) {
    // Out of memory: the index stays as it was.
  }
  pending_builder_.reset();
  pending_old_ = TagIndex();
}

}  // namespace picker
