#include "csv_age/zip_backup.hpp"

#include "util/atomic_file.hpp"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <exception>
#include <functional>
#include <random>
#include <stdexcept>
#include <vector>

#include "util/file.hpp"
#include "util/folder.hpp"
#include "util/number_text.hpp"
#include "util/text.hpp"
#include "util/time_util.hpp"

namespace csv_age {

namespace fs = std::filesystem;

std::optional<std::int64_t> backup_generation(std::string_view entry, std::string_view file_name) {
  constexpr std::string_view ext = ".zip";
  if (entry.size() < file_name.size() + 1 + 1 + ext.size()) return std::nullopt;
  if (entry.substr(0, file_name.size()) != file_name) return std::nullopt;
  if (!util::iends_with(entry, ext)) return std::nullopt;
  std::string_view middle = entry.substr(file_name.size(), entry.size() - file_name.size() - ext.size());
  if (middle.size() < 2 || middle[0] != '.') return std::nullopt;
  const std::string_view digits = middle.substr(1);
  const util::DigitRun run = util::read_digit_run(digits, 0);
  if (run.digits != digits.size()) return std::nullopt;
  // Beyond any keep count anyway: a larger number counts as the largest one.
  return run.value > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(run.value);
}

std::string generation_name(std::string_view file_name, std::int64_t generation) {
  return std::string(file_name) + "." + std::to_string(generation) + ".zip";
}

namespace {

// Owns a temporary archive path until it is renamed into place.
class TempArchive {
 public:
  explicit TempArchive(fs::path path) : path_(std::move(path)) {}
  ~TempArchive() {
    if (!path_.empty()) util::remove_file_quietly(path_);
  }
  TempArchive(const TempArchive&) = delete;
  TempArchive& operator=(const TempArchive&) = delete;
  const fs::path& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

[[noreturn]] void zip_failure(const std::string& action, const fs::path& archive, zip_error_t* error) {
  std::string message = action + " \"" + util::path_text(archive) + "\": " + zip_error_strerror(error);
  throw std::runtime_error(message);
}

// A source of archive content that reads an open file piece by piece, so
// that the file is never held whole. A read failure is kept to be rethrown
// as it is, instead of the archive's own words for it.
struct FileSource {
  util::File file;
  time_t mtime = 0;
  zip_error_t error{};
  std::exception_ptr failure;

  FileSource() { zip_error_init(&error); }
  ~FileSource() { zip_error_fini(&error); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  static zip_int64_t call(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* self = static_cast<FileSource*>(state);
    switch (command) {
      case ZIP_SOURCE_OPEN:
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_FREE: return 0;
      case ZIP_SOURCE_READ:
        try {
          return static_cast<zip_int64_t>(util::read_up_to(self->file, static_cast<char*>(data), length));
        } catch (const util::IoError& e) {
          self->failure = std::current_exception();
          zip_error_set(&self->error, ZIP_ER_READ, e.error_number());
          return -1;
        }
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->mtime = self->mtime;
        st->valid |= ZIP_STAT_MTIME;
        return sizeof *st;
      }
      case ZIP_SOURCE_ERROR: return zip_error_to_data(&self->error, data, length);
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
      default: zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
  }
};

// Writes the content of `source` as the one member `member` of a new
// archive at `archive`, compressing it as it is read.
void write_archive(const fs::path& archive, const std::string& member, FileSource& source, unsigned mode) {
  int error_code = 0;
  zip_t* za = zip_open(util::path_text(archive).c_str(), ZIP_CREATE | ZIP_EXCL, &error_code);
  if (!za) {
    zip_error_t error;
    zip_error_init_with_code(&error, error_code);
    try {
      zip_failure("cannot create", archive, &error);
    } catch (...) {
      zip_error_fini(&error);
      throw;
    }
  }
  auto fail = [&](const char* action) {
    std::string message = std::string(action) + " \"" + util::path_text(archive) + "\": " + zip_strerror(za);
    zip_discard(za);
    if (source.failure) std::rethrow_exception(source.failure);
    throw std::runtime_error(message);
  };
  zip_source_t* content = zip_source_function(za, &FileSource::call, &source);
  if (!content) fail("cannot store in");
  // A file name that is not UTF-8 (names are bytes here) goes in as its raw
  // bytes without the UTF-8 flag; claiming UTF-8 for it makes the add fail.
  const zip_flags_t encoding = util::is_valid_utf8(member) ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_RAW;
  zip_int64_t index = zip_file_add(za, member.c_str(), content, encoding);
  if (index < 0) {
    zip_source_free(content);
    fail("cannot store in");
  }
  auto i = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, 9) != 0) fail("cannot compress in");
  if (zip_file_set_mtime(za, i, source.mtime, 0) != 0) fail("cannot set the time in");
  if (zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(mode) << 16) != 0) {
    fail("cannot set the attributes in");
  }
  if (zip_close(za) != 0) fail("cannot write");
}

fs::path temp_archive_path(const fs::path& folder, const std::string& name) {
  std::random_device rd;
  return folder / util::path_of(temp_archive_name(name, rd() % 1000000));
}

}  // namespace

std::string temp_archive_name(std::string_view file_name, unsigned number) {
  std::string name = ".";
  // The ZIP writer puts its own temporary file beside it, 7 bytes longer.
  name += util::name_end(file_name, util::NAME_MAX_BYTES - std::string_view(".").size() -
                                        std::string_view(".new999999").size() - std::string_view(".XXXXXX").size());
  name += ".new";
  name += std::to_string(number);
  return name;
}

bool is_temp_archive_name(std::string_view name) {
  const std::size_t at = name.rfind(".new");
  if (name.size() < 2 || name[0] != '.' || at == std::string_view::npos || at < 2) return false;
  const std::string_view number = name.substr(at + 4);
  return !number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos &&
         util::iends_with(name.substr(1, at - 1), ".csv");
}

void backup_to_zip(const fs::path& path, std::int64_t keep) {
  fs::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  const std::string name = util::path_text(path.filename());
  const fs::path backup = folder / "backup";

  // Everything that can fail about the file itself fails before any
  // generation is touched, so that a file that cannot be backed up does not
  // wear the series down run after run.
  FileSource source;
  source.file = util::open_file(path, util::OpenMode::read_regular);
  const std::optional<util::FileState> st = util::file_state(path);
  if (!st) throw util::IoError("cannot stat", path, errno != 0 ? errno : ENOENT);
  const int year = util::local_civil_at(st->mtime_seconds).year;
  if (year < 1980 || year > 2107) {
    throw std::runtime_error("cannot back up \"" + util::path_text(path) +
                             "\": ZIP does not support timestamps before 1980 or after 2107");
  }

  // The backups go into the folder itself, never where a link sends them.
  if (std::optional<util::FileState> b = util::link_state(backup); b && b->kind == util::FileKind::link)
    throw util::IoError("cannot back up \"" + util::path_text(path) + "\" into", backup, ELOOP,
                        "a symbolic link, not a folder");
  const bool new_backup_folder = !util::is_dir(backup);
  util::make_folders(backup);
  // The archive holds the only copy of the rows that the ager drops next:
  // it and its name reach the disk before the trend file is replaced.
  if (new_backup_folder) util::sync_folder(folder);
  TempArchive temp(temp_archive_path(backup, name));
  source.mtime = static_cast<time_t>(st->mtime_seconds);
  write_archive(temp.path(), name, source, st->mode);
  // The backup holds the file's rows: readable by no one who may not read
  // the file itself.
  util::set_mode(temp.path(), util::new_file_mode(0666) & st->mode);
  util::sync_file(temp.path());

  // Surplus generations, also those left from a larger keep count, and the
  // generations that move up one.
  std::vector<fs::path> surplus;
  std::vector<std::int64_t> shifted;
  for (const fs::path& entry : util::entry_paths(backup)) {
    const std::string entry_name = util::path_text(entry.filename());
    std::optional<std::int64_t> g = backup_generation(entry_name, name);
    if (!g) continue;
    if (*g >= keep) {
      surplus.push_back(entry);
    } else if (*g >= 1 && entry_name == generation_name(name, *g)) {
      shifted.push_back(*g);
    }
  }
  for (const fs::path& p : surplus) util::remove_entry(p);

  // From the top down, so each target has moved on before its rename; a
  // missing generation leaves its gap in the series.
  std::sort(shifted.begin(), shifted.end(), std::greater<>());
  for (std::int64_t g : shifted) {
    util::rename_over(backup / util::path_of(generation_name(name, g)),
                      backup / util::path_of(generation_name(name, g + 1)));
  }

  util::rename_over(temp.path(), backup / util::path_of(generation_name(name, 1)));
  temp.release();
  util::sync_folder(backup);
}

}  // namespace csv_age
