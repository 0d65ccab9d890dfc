#pragma once
// The payload writer through a full tree of the row. Not for use outside
// the forwarder library: the stream filter hands it the rows it does not
// take itself, and the tests compare the two.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace forwarder {

/// filter_items through a full tree of the row: slower, but it handles
/// every row, repeated keys at any depth included.
std::string filter_items_tree(std::string_view row, const std::optional<std::vector<std::string>>& conf);

}  // namespace forwarder
