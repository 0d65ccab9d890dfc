/*
 * Builds the key list in one pass: the file's text is decoded, split into lines, and each line is
 * reduced to a key and compared with the list so far. A missing file gives no list, while an empty
 * one still gives the fixed keys.
 */
#include "forwarder/items_conf.hpp"

#include <algorithm>

#include "trend_common/schema.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace forwarder {

std::optional<std::vector<std::string>> read_items_conf(const std::filesystem::path& path,
                                                        std::vector<std::string>* unknown) {
  std::optional<std::string> bytes = util::read_file_if_exists(path);
  if (!bytes) return std::nullopt;
  // A byte-order mark (an editor's "UTF-8 with BOM") is no part of the first key.
  std::string_view text = *bytes;
  if (text.substr(0, trend::U16_BOM.size()) == trend::U16_BOM) text.remove_prefix(trend::U16_BOM.size());
  std::vector<std::string> keys(std::begin(FIXED_KEYS), std::end(FIXED_KEYS));
  for (const std::string& raw : util::split_lines_basic(util::decode_utf8_escaped(text))) {
    std::string_view line = raw;
    line = line.substr(0, line.find('#'));
    std::string_view key = util::strip_unicode(line);
    if (key.empty()) continue;
    bool known = false;
    // The list already starts with the fixed keys, so a line "Tag" is dropped here and never
    // reaches `unknown`.
    for (const auto& k : keys) known = known || k == key;
    if (known) continue;
    keys.emplace_back(key);
    if (unknown && std::find(trend::RESKEYS.begin(), trend::RESKEYS.end(), key) == trend::RESKEYS.end())
      unknown->emplace_back(key);
  }
  return keys;
}

}  // namespace forwarder
