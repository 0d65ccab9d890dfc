/*
 * Finds the tag folders of a data folder and the measurement files of a tag folder. Both searches
 * go through list_named, which lists the path on disk but reports a failure under the run's own
 * name for it. The paths they return are built on the folder name as given, so a relative one must
 * pass through RunContext::at again before it is used on disk.
 */
#include "picker/tag_folders.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "picker/data_parser.hpp"
#include "util/file.hpp"
#include "util/private_file.hpp"
#include "util/text.hpp"

namespace picker {

namespace {

bool is_measurement_file(const std::filesystem::path& folder, const util::FolderEntry& entry) {
  if (!has_measurement_name(entry.name)) return false;
  // A kind known from the listing spares a second look at the file; only an entry without one is
  // looked up.
  if (entry.kind) return *entry.kind == util::FileKind::regular;
  // Not through a link: a measurement file is a regular file of its folder.
  std::optional<util::FileState> st = util::link_state(folder / util::path_of(entry.name));
  return st && st->kind == util::FileKind::regular;
}

}  // namespace

bool has_measurement_name(std::string_view name) {
  return util::iends_with(name, ".trm") || util::iends_with(name, ".csv");
}

std::vector<util::FolderEntry> list_named(const std::filesystem::path& on_disk, const std::string& folder) {
  try {
    return util::list_folder(on_disk);
  } catch (const util::IoError& e) {
    throw util::IoError("cannot list", util::path_of(folder), e.error_number());
  }
}

std::vector<std::string> list_tag_folders(const RunContext& ctx, const std::string& folder) {
  std::vector<std::string> folders;
  for (const util::FolderEntry& entry : list_named(ctx.at(folder), folder)) {
    const std::string& name = entry.name;
    if (util::istarts_with(name, "+plus_")) continue;
    std::string path = util::join_path(folder, name, ctx.platform->path_sep);
    if (!entry.kind) {  // a link, or a kind that the listing does not tell
      if (std::optional<unsigned> owner = util::foreign_link_owner(ctx.at(path))) {
        *ctx.err << "SKIPPED: \"" << path << "\" is a symbolic link that another user made (uid " << *owner
                 << "); it is not followed\n";
        continue;
      }
    }
    if (util::is_dir(ctx.at(path))) folders.push_back(path);
  }
  return folders;
}

std::vector<std::pair<std::string, std::string>> build_tag_map(const Args& args) {
  std::vector<std::pair<std::string, std::string>> tags;
  for (const std::string& folder : args.data_dir) {
    std::string tag = last_component(folder);
    auto same = std::find_if(tags.begin(), tags.end(), [&](const auto& e) { return e.first == tag; });
    // The later folder replaces the path but the tag keeps its first position: if a/T1, a/T2 and
    // b/T1 give the tags T1, T2 and T1, the result is T1 with b/T1, then T2 with a/T2.
    if (same != tags.end())
      same->second = folder;
    else
      tags.emplace_back(tag, folder);
  }
  return tags;
}

std::vector<std::string> find_data(const RunContext& ctx, const std::string& folder) {
  const std::filesystem::path on_disk = ctx.at(folder);
  std::vector<std::string> files;
  for (const util::FolderEntry& entry : list_named(on_disk, folder))
    if (is_measurement_file(on_disk, entry))
      files.push_back(util::join_path(folder, entry.name, ctx.platform->path_sep));
  return files;
}

}  // namespace picker
