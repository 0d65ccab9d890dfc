#include "forwarder/items_conf.hpp"

#include "util/fs.hpp"
#include "util/text.hpp"

namespace forwarder {

std::optional<std::vector<std::string>> read_items_conf(const std::filesystem::path& path) {
  std::optional<std::string> bytes = util::read_file_if_exists(path);
  if (!bytes) return std::nullopt;
  std::vector<std::string> keys(std::begin(FIXED_KEYS), std::end(FIXED_KEYS));
  for (const std::string& raw : util::split_lines_basic(util::decode_utf8_escaped(*bytes))) {
    std::string_view line = raw;
    line = line.substr(0, line.find('#'));
    std::string_view key = util::strip_unicode(line);
    if (key.empty()) continue;
    bool known = false;
    for (const auto& k : keys) known = known || k == key;
    if (!known) keys.emplace_back(key);
  }
  return keys;
}

}  // namespace forwarder
