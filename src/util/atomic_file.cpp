/*
 * Fills a temporary file in the target's own folder and renames it over the target, which keeps
 * its old content until that rename. The constructor creates the file and sets its mode, write()
 * and truncate() shape its content, and commit() flushes, closes, renames and then syncs the
 * folder. A non-empty tmp_ marks a temporary file that discard() still has to remove.
 */
#include "util/atomic_file.hpp"

#include <cerrno>
#include <random>

namespace util {

std::string_view name_end(std::string_view name, std::size_t bytes) {
  if (name.size() <= bytes) return name;
  std::size_t from = name.size() - bytes;
  // Never start inside a character: skip its continuation bytes.
  while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80) ++from;
  return name.substr(from);
}

std::string atomic_temp_name(std::string_view base, unsigned number) {
  std::string name = ".";
  // The dot and the longest suffix take 1 + 10 bytes, which leaves 244 for the base: a name of 300
  // bytes loses its first 56.
  name += name_end(base, NAME_MAX_BYTES - std::string_view(".").size() - std::string_view(".tmp999999").size());
  name += ".tmp";
  name += std::to_string(number);
  return name;
}

bool is_atomic_temp_name(std::string_view name) {
  const std::size_t tmp = name.rfind(".tmp");
  // At least one byte must stand between the dot and the suffix: ".a.tmp5" passes, ".tmp5" does
  // not.
  if (name.size() < 2 || name[0] != '.' || tmp == std::string_view::npos || tmp < 2) return false;
  const std::string_view number = name.substr(tmp + 4);
  return !number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos;
}

AtomicFile::AtomicFile(const std::filesystem::path& path) : path_(path) {
  std::filesystem::path folder = path.parent_path();
  std::string base = path_text(path.filename());
  std::random_device rd;
  for (int attempt = 0; attempt < 100 && !file_.is_open(); ++attempt) {
    tmp_ = folder / path_of(atomic_temp_name(base, rd() % 1000000));
    try {
      file_ = open_file(tmp_, OpenMode::create_new);
    } catch (const IoError& e) {
      // Only a name already taken is worth another random number; any other error would come back
      // on each attempt.
      if (e.error_number() != EEXIST) throw;
    }
  }
  if (!file_.is_open()) throw IoError("cannot create", tmp_, EEXIST);
  std::optional<FileState> old = file_state(path);
  try {
    set_mode(file_, old ? old->mode : new_file_mode(0666));
  } catch (const IoError& e) {
    // The destructor does not run when a constructor throws, so fail() has to remove the temporary
    // file here.
    fail("cannot set mode of", e);
  }
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() noexcept {
  file_ = File();
  if (!tmp_.empty()) remove_file_quietly(tmp_);
  tmp_.clear();
}

void AtomicFile::fail(const char* action, const IoError& e) {
  discard();
  throw IoError(action, path_, e.error_number());
}

void AtomicFile::write(std::string_view content) {
  try {
    write_all(file_, content);
  } catch (const IoError& e) {
    fail("cannot write", e);
  }
}

void AtomicFile::truncate(std::uint64_t size) {
  try {
    truncate_to(file_, size);
    seek_to(file_, size);
  } catch (const IoError& e) {
    fail("cannot write", e);
  }
}

void AtomicFile::commit() {
  if (tmp_.empty()) throw IoError("cannot write", path_, EBADF);
  try {
    // On a second call after EBUSY the file is already flushed and closed, so only the rename is
    // tried again.
    if (file_.is_open()) {
      flush_to_disk(file_);
      file_.close();
    }
  } catch (const IoError& e) {
    fail("cannot write", e);
  }
  try {
    rename_over(tmp_, path_);
  } catch (const IoError& e) {
    // Another program holds the target open: the content stays ready for
    // another try of the rename.
    if (e.error_number() == EBUSY) throw IoError("cannot replace", path_, EBUSY);
    fail("cannot replace", e);
  }
  // Cleared before the folder sync: the target is already replaced, and if the sync throws there
  // is no temporary file left to remove.
  tmp_.clear();
  sync_folder(path_.parent_path());
}

}  // namespace util
