#pragma once
// File helpers on top of the file layer (file.hpp): whole-file reads,
// atomic replacement, path joins.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>
#include <string_view>

namespace util {

/// A failed file or folder operation. what() names the path and the reason,
/// for example: cannot open "mqtt_forwarder.conf": No such file or directory
class IoError : public std::runtime_error {
 public:
  IoError(const std::string& action, const std::filesystem::path& path, int error_number);
  /// The same with `reason` in place of the system's text for the errno
  /// value: cannot open "x.trm": a symbolic link, not a regular file
  IoError(const std::string& action, const std::filesystem::path& path, int error_number, const std::string& reason);
  /// The errno value of the failure (ENOENT for a missing file).
  int error_number() const { return errno_; }

 private:
  int errno_;
};

/// Reads the whole file. Throws IoError("cannot open" / "cannot read").
std::string read_file(const std::filesystem::path& path);

/// read_file, or empty when the file does not exist; other failures throw.
std::optional<std::string> read_file_if_exists(const std::filesystem::path& path);

/// Replaces the content of `path` atomically: writes a temporary file in the
/// same folder, flushes it to disk, gives it the mode of the file it
/// replaces (or 0666 less the umask for a new file), renames it over `path`
/// and flushes the folder, so that the new name survives a power cut. On a
/// failure before the rename the temporary file is removed, `path` keeps
/// its previous content, and IoError is thrown; a failure to flush the
/// folder throws IoError("cannot flush") with the new content in place.
void atomic_write(const std::filesystem::path& path, std::string_view content);

/// Flushes the file `path` to disk (fsync; FlushFileBuffers on Windows).
/// These three flushes are pieces of the file layer (file_posix.cpp,
/// file_win32.cpp). Throws IoError.
void sync_file(const std::filesystem::path& path);

/// Flushes the folder `path` to disk, its entries' names (fsync of the
/// folder; empty for the working folder). Windows has no such flush: there
/// it does nothing. Throws IoError.
void sync_folder(const std::filesystem::path& path);

/// Flushes everything written to the file system that holds `path` to disk
/// (syncfs), also what other processes wrote; on Windows the volume's
/// buffers where the system allows it, else nothing. Throws IoError.
void sync_file_system(const std::filesystem::path& path);

/// Flushes to disk what other processes (a program's plug-in scripts) wrote
/// to `files`. On Linux: the whole file system that holds `folder` (syncfs),
/// which also covers files not named. On Windows, which flushes a volume
/// only for an administrator: each of `files` (FlushFileBuffers through a
/// handle opened for writing); a file that does not exist, or that another
/// program holds so that it cannot be opened for writing (no one could
/// write it meanwhile), is left out. Throws IoError.
void sync_written_files(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& files);

/// Removes `path` if it is there, ignoring every failure (for leftover
/// temporary files).
void remove_file_quietly(const std::filesystem::path& path) noexcept;

/// Joins `name` to `folder` with `sep`: no separator is added when `folder`
/// is empty (the result is `name`) or already ends with `sep`.
std::string join_path(std::string_view folder, std::string_view name, char sep = '/');

/// True when `path` names a folder (following symbolic links). A path that
/// holds a NUL character names nothing.
bool is_dir(const std::filesystem::path& path);

/// True when `path` names a regular file (following symbolic links), with
/// the same rule for a NUL character.
bool is_regular_file(const std::filesystem::path& path);

}  // namespace util
