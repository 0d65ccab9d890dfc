#pragma once
// The positional site configuration file shared by the picker and the ager.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace trend {

/// The values of configuration lines 1 to 4 (at most four entries): the
/// non-blank lines of the file in order, each cut at its first "#" and
/// stripped of white space. A byte-order mark at the start is skipped; the
/// file is read as UTF-8 with backslash escapes
/// and split at every line end the toolkit knows. Empty when the file does
/// not exist; throws util::IoError when it exists but cannot be read.
std::optional<std::vector<std::string>> read_site_conf(const std::filesystem::path& path);

}  // namespace trend
