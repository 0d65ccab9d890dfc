#include "picker/tag_folders.hpp"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "picker/data_parser.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace picker {

namespace {

bool is_measurement_file(const std::string& folder_path, const struct dirent* entry) {
  std::string_view name = entry->d_name;
  if (!util::iends_with(name, ".trm") && !util::iends_with(name, ".csv")) return false;
  if (entry->d_type == DT_REG) return true;
  if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
  return util::is_regular_file(folder_path + "/" + std::string(name));
}


}  // namespace

std::vector<std::string> list_tag_folders(const RunContext& ctx, const std::string& folder) {
  std::vector<std::string> folders;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(ctx.at(folder).c_str()), ::closedir);
  if (!dir) throw util::IoError("cannot list", folder, errno);
  while (const struct dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == ".." || util::istarts_with(name, "+plus_")) continue;
    std::string path = util::join_path(folder, name, ctx.platform->path_sep);
    if (util::is_dir(ctx.at(path))) folders.push_back(path);
  }
  return folders;
}

std::vector<std::pair<std::string, std::string>> mk_dir_dct(const Args& args) {
  std::vector<std::pair<std::string, std::string>> tags;
  for (const std::string& folder : args.data_dir) {
    std::string tag = last_component(folder);
    auto same = std::find_if(tags.begin(), tags.end(), [&](const auto& e) { return e.first == tag; });
    if (same != tags.end())
      same->second = folder;
    else
      tags.emplace_back(tag, folder);
  }
  return tags;
}

std::vector<std::string> find_data(const RunContext& ctx, const std::string& folder) {
  const std::string on_disk = ctx.at(folder).string();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(on_disk.c_str()), ::closedir);
  if (!dir) throw util::IoError("cannot list", folder, errno);
  std::vector<std::string> files;
  while (const struct dirent* entry = ::readdir(dir.get()))
    if (is_measurement_file(on_disk, entry))
      files.push_back(util::join_path(folder, entry->d_name, ctx.platform->path_sep));
  return files;
}

}  // namespace picker
