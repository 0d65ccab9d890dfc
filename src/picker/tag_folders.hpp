#pragma once
// Tag folders and the measurement files in them.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "picker/run_context.hpp"
#include "util/file.hpp"

namespace picker {

/// The tag folders under the data folder, in listing order: every folder
/// except "." and ".." and those whose name starts with "+plus_" (any case).
/// A symbolic link that another user made (util::foreign_link_owner) is
/// not followed: it is named on standard error and left out. Throws
/// util::IoError when the data folder cannot be listed.
std::vector<std::string> list_tag_folders(const RunContext& ctx, const std::string& data_folder);

/// Tag -> tag folder, in folder order; a later folder of the same tag wins.
std::vector<std::pair<std::string, std::string>> build_tag_map(const Args& args);

/// True for the names of measurement files: ending in ".trm" or ".csv",
/// compared without regard to letter case.
bool has_measurement_name(std::string_view name);

/// util::list_folder of `on_disk`; a failure names `folder`, the folder as
/// the run names it.
std::vector<util::FolderEntry> list_named(const std::filesystem::path& on_disk, const std::string& folder);

/// The measurement files of a tag folder, in listing order.
std::vector<std::string> find_data(const RunContext& ctx, const std::string& folder);

}  // namespace picker
