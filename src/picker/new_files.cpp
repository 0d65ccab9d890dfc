/*
 * Stores paths as a folder index plus a slice of one name buffer. Sorting and cutting touch only
 * the small records; the buffer just grows, so a record's offset stays right in any order. Adding
 * past a field's width throws before the list changes.
 */
#include "picker/new_files.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace picker {

NewFiles::NewFiles(std::initializer_list<std::pair<std::int64_t, std::string_view>> files) {
  for (const auto& [when, path] : files) emplace_back(when, path);
}

void NewFiles::reserve(std::size_t count, std::size_t name_bytes) {
  files_.reserve(count);
  names_.reserve(name_bytes);
}

void NewFiles::emplace_back(std::int64_t when, std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  const std::string_view folder = cut == std::string_view::npos ? std::string_view() : path.substr(0, cut + 1);
  const std::string_view name = path.substr(folder.size());
  if (name.size() > UINT16_MAX) throw std::length_error("file name too long: \"" + std::string(path) + "\"");
  if (names_.size() + name.size() > UINT32_MAX) throw std::length_error("too many new files in one tag");
  // Searches from the newest folder back; at is one past the match, and 0 means the folder is new.
  std::size_t at = folders_.size();
  while (at > 0 && folders_[at - 1] != folder) --at;
  if (at == 0) {
    if (folders_.size() > UINT16_MAX) throw std::length_error("too many folders in one list of new files");
    folders_.emplace_back(folder);
    at = folders_.size();
  }
  // The offset is the buffer's size before this name, so the record must be made before the
  // append.
  files_.push_back({when, static_cast<std::uint32_t>(names_.size()), static_cast<std::uint16_t>(name.size()),
                    static_cast<std::uint16_t>(at - 1)});
  names_ += name;
}

void NewFiles::sort_by_time() {
  std::stable_sort(files_.begin(), files_.end(), [](const File& a, const File& b) { return a.when < b.when; });
}

// The names stay because, after sorting, a dropped file's name may lie between kept ones.
void NewFiles::resize(std::size_t count) {
  if (count < files_.size()) files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(count), files_.end());
}

}  // namespace picker
