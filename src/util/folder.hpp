#pragma once
// Folders and whole paths: creating a folder with the folders above it,
// removing a file or a folder with everything in it, listing with the
// standard library's errors, and the full form of a path. The standard
// library does these on both systems (folder.cpp); the failures keep its
// exceptions and their texts, which the programs' messages show.

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace util {

/// Creates `folder` and every missing folder above it; nothing when it is
/// there. Throws std::filesystem::filesystem_error ("cannot create
/// directories") on a failure. A file of that name is no failure: ask
/// is_dir afterwards where that matters.
void make_folders(const std::filesystem::path& folder);

/// make_folders without the exception: the error, empty on success.
std::error_code try_make_folders(const std::filesystem::path& folder) noexcept;

/// Removes `path` itself: a file, a symbolic link (never what it names) or
/// a folder with everything in it. Nothing when it is not there. Throws
/// std::filesystem::filesystem_error.
void remove_entry(const std::filesystem::path& path);

/// The paths of the entries of `folder` (`folder` / name), in the order the
/// system gives them, without "." and "..". Throws
/// std::filesystem::filesystem_error ("directory iterator cannot open
/// directory"). list_folder (file.hpp) lists with IoError's texts.
std::vector<std::filesystem::path> entry_paths(const std::filesystem::path& folder);

/// `path` as a full path against the working folder, "." and ".." left as
/// they are; the working folder itself for an empty path. Empty when the
/// working folder cannot be told. Throws nothing.
std::optional<std::filesystem::path> absolute_path(const std::filesystem::path& path) noexcept;

/// The full path that `path` names, with symbolic links, "." and ".."
/// resolved as far as the path exists (the working folder for an empty
/// path); empty when they cannot be resolved. Throws
/// std::filesystem::filesystem_error when the working folder cannot be told.
std::optional<std::filesystem::path> resolved_path(const std::filesystem::path& path);

}  // namespace util
