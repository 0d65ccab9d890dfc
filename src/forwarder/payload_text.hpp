#pragma once
// Pieces of the payload writer shared by its two readers (payload.cpp,
// payload_filter.cpp). Not for use outside the forwarder library.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace forwarder {

/// Appends `s` as a JSON string in pure ASCII.
void append_string(std::string& out, std::string_view s);

/// True when the number text `t` is already in its written form.
bool is_shortest_real(std::string_view t);

/// Appends the written form of the non-integer number text `text`.
void append_real(std::string& out, std::string_view text);

/// filter_items through a full tree of the row: slower, but it handles
/// every row, repeated keys at any depth included.
std::string filter_items_tree(std::string_view row, const std::optional<std::vector<std::string>>& conf);

}  // namespace forwarder
