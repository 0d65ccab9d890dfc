#pragma once
// Replacing a file atomically with content written piece by piece: the
// streaming form of atomic_write (fs.hpp), which writes through it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/file.hpp"

namespace util {

/// The longest file name that every file system of both systems takes: 255
/// bytes on Linux, 255 UTF-16 units on Windows (a UTF-8 name of 255 bytes
/// never has more).
inline constexpr std::size_t NAME_MAX_BYTES = 255;

/// The end of `name` of at most `bytes` bytes, cut at a character boundary
/// of its UTF-8: a name that fits stays as it is, a longer one keeps its
/// end (its extension).
std::string_view name_end(std::string_view name, std::size_t bytes);

/// The name of a temporary file that AtomicFile makes for the file named
/// `base`: a dot, `base`, ".tmp" and `number` (below 1,000,000). Wherever
/// `base` fits, so does its temporary name: a base too long for the dot and
/// the 10 bytes after it keeps only its end.
std::string atomic_temp_name(std::string_view base, unsigned number);

/// True when `name` has the form of atomic_temp_name for some file: what a
/// writer killed before its rename leaves behind.
bool is_atomic_temp_name(std::string_view name);

/// The temporary file is created beside the target (with the mode of the
/// file it will replace, or 0666 less the umask) at construction, filled by
/// write() and renamed over the target by commit(). A failure of any call,
/// or destruction before commit(), removes the temporary file and leaves
/// the target as it was. Throws IoError with atomic_write's messages:
/// "cannot create" (the temporary file), "cannot set mode of", "cannot
/// write" and "cannot replace" (the target), "cannot flush" (its folder,
/// after the rename).
class AtomicFile {
 public:
  explicit AtomicFile(const std::filesystem::path& path);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  /// Appends `content`.
  void write(std::string_view content);
  /// Cuts the content written so far to its first `size` bytes; the next
  /// write goes there.
  void truncate(std::uint64_t size);
  /// Flushes the content to disk, renames it over the target and flushes
  /// the folder, as atomic_write does. When the rename fails with EBUSY
  /// (another program holds the target open), the content is kept and
  /// commit() may be called again.
  void commit();

 private:
  [[noreturn]] void fail(const char* action, const IoError& e);
  void discard() noexcept;

  std::filesystem::path path_;
  std::filesystem::path tmp_;
  File file_;
};

}  // namespace util
