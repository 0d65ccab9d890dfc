#pragma once
// Files that only this process's user may reach: the run lock, whose lock
// another user must not be able to take, and the settings file with the
// broker password, which others should not read. On Windows, whose access
// rules are lists that these checks do not read, nothing is reported.

#include <filesystem>
#include <optional>
#include <string>

#include "util/file_lock.hpp"

namespace util {

/// The mode of a lock file that only its owner may open.
inline constexpr unsigned PRIVATE_MODE = 0600;

/// How `path` (a symbolic link at its end not followed) falls short of a
/// regular file of this process's user with mode PRIVATE_MODE: "a symbolic
/// link", "not a regular file", "owner uid 1001", "mode 0644". Empty when
/// it is such a file, when nothing has that name, and on Windows. Throws
/// nothing.
std::optional<std::string> not_private(const std::filesystem::path& path);

/// The permission bits of `path` (following links) when users other than
/// its owner may read it; empty when they may not, when it cannot be
/// reached, and on Windows. Throws nothing.
std::optional<unsigned> readable_by_others(const std::filesystem::path& path);

/// The owner's user ID of `path` when it is a symbolic link that neither
/// this process's user nor root made: in a folder that others may write
/// (a gateway's share), such a link is theirs, and following it would read
/// wherever they point it. Empty for anything else, when nothing has that
/// name, and on Windows. Throws nothing.
std::optional<unsigned> foreign_link_owner(const std::filesystem::path& path);

/// Puts a new empty file of mode PRIVATE_MODE in the place of `path`,
/// whatever held that name (a file, a link, a special file), and returns
/// its exclusive lock, taken before the file got the name, so that no other
/// process ever finds it unlocked. Throws IoError("cannot create") when the
/// new file cannot be made and IoError("cannot rename ...") when it cannot
/// take the name (IoError with ENOSYS on Windows).
FileLock replace_with_locked_private_file(const std::filesystem::path& path);

/// Narrows the file-creation mask of this process (and of the processes it
/// starts) so that the files it creates give group and others no access
/// that `folder` does not give them: in a folder of mode 0750 a new file
/// gets at most 0640, in one of 0700 at most 0600. The mask is never
/// widened. Nothing on Windows, where a new file takes its folder's access
/// list. Throws nothing.
void narrow_new_file_modes(const std::filesystem::path& folder) noexcept;

/// "0644": permission bits as four octal digits.
std::string mode_text(unsigned mode);

}  // namespace util
