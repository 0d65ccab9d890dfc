#pragma once
// The items file: the key list that narrows every message payload.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forwarder/queue_files.hpp"

namespace forwarder {

/// The keys every message carries first when an items file exists.
inline constexpr std::string_view FIXED_KEYS[] = {"Tag", "MeasureTime"};

/// Reads the items file: "Tag", "MeasureTime", then each key of the file in
/// file order, each key once at its first place. A byte-order mark at the
/// start is skipped; a line is cut at its first "#" and stripped of Unicode
/// white space; a non-empty rest is a key. The keys that are no record key
/// (a misspelt one, which every message would carry as null) go to
/// `unknown`, each once, when given. Empty when the file does not exist;
/// throws util::IoError when it exists but cannot be read.
std::optional<std::vector<std::string>> read_items_conf(const std::filesystem::path& path = ITEMS_CONF,
                                                        std::vector<std::string>* unknown = nullptr);

}  // namespace forwarder
