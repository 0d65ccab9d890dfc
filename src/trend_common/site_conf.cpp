/*
 * Reads the first four values of a configuration file by position, tolerating a missing file, a
 * byte-order mark, blank lines and trailing comments.
 */
#include "trend_common/site_conf.hpp"

#include "trend_common/schema.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace trend {

std::optional<std::vector<std::string>> read_site_conf(const std::filesystem::path& path) {
  std::optional<std::string> bytes = util::read_file_if_exists(path);
  if (!bytes) return std::nullopt;
  // A byte-order mark (an editor's "UTF-8 with BOM") is no part of line 1.
  std::string_view text = *bytes;
  if (text.substr(0, U16_BOM.size()) == U16_BOM) text.remove_prefix(U16_BOM.size());
  std::vector<std::string> values;
  for (const std::string& line : util::split_lines(util::decode_utf8_escaped(text))) {
    // Only blank lines are skipped: a line holding just "# note" still takes a position, as an
    // empty value, and so keeps later values in place.
    if (util::strip_unicode(line).empty()) continue;
    std::string_view value = line;
    value = value.substr(0, value.find('#'));
    values.emplace_back(util::strip_unicode(value));
    if (values.size() == 4) break;
  }
  return values;
}

}  // namespace trend
