#pragma once
// Generational ZIP backups of a file in the "backup" folder beside it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace csv_age {

/// The generation number of the backup folder entry `entry` when it is a
/// generation of the file named `file_name`: `file_name` + "." + a whole
/// decimal number + ".zip" (the extension in any letter case). Nothing for
/// every other name, such as "Pump1.csv.zip", "Pump1.csv.old.zip" or the
/// generations of another file ("Pump1.csv.bak.2.zip").
std::optional<std::int64_t> backup_generation(std::string_view entry, std::string_view file_name);

/// The name of generation `generation` of `file_name`: "<file_name>.<g>.zip".
std::string generation_name(std::string_view file_name, std::int64_t generation);

/// The temporary name of a new archive of the file `file_name` in the backup
/// folder: a dot, the file name (its end when the whole, and the ZIP
/// writer's own temporary name 7 bytes longer, would not fit a file name),
/// ".new" and `number`.
std::string temp_archive_name(std::string_view file_name, unsigned number);

/// True when `name` has the form of temp_archive_name for a file whose name
/// ends in ".csv" (any letter case): what a backup killed before its rename
/// leaves in the backup folder.
bool is_temp_archive_name(std::string_view name);

/// Makes a new backup generation of the file at `path` in the folder
/// "backup" beside it (created with its parents when missing):
///
/// 1. reads the file and checks that its modification time fits a ZIP
///    member (local time from 1980 to 2107), and writes the new archive to a
///    temporary name in the backup folder: one member named like the file,
///    Deflate at level 9, the file's modification time;
/// 2. removes every generation numbered `keep` or higher (a folder with all
///    it holds);
/// 3. renames generation g to g + 1 for g from `keep` - 1 down to 1, skipping
///    missing ones, so gaps move up with the series;
/// 4. renames the new archive to generation 1.
///
/// A `keep` below 1 removes every generation and still writes generation 1.
/// The file itself is never changed. Throws std::runtime_error (util::IoError
/// or std::filesystem::filesystem_error among them) on any failure: a
/// failure in step 1 leaves the backup folder's generations as they were;
/// later ones leave what was done before done, and never a partly written
/// generation 1.
void backup_to_zip(const std::filesystem::path& path, std::int64_t keep);

}  // namespace csv_age
