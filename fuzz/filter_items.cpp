// The message payload writer on arbitrary row texts, with and without a key
// list. A payload is pure ASCII, reads back as itself (writing is a fixed
// point), and with a key list is an object that starts with the fixed keys.
// RowError is the only failure allowed, and the tree writer gives the same
// bytes and the same failure as the stream filter. The input goes through the work
// queue reader's decoding first (bytes that are not UTF-8 become "\xhh"
// text), as every row that the forwarder publishes does.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forwarder/payload.hpp"
#include "forwarder/payload_tree.hpp"
#include "fuzz_support.hpp"
#include "util/text.hpp"

namespace {

using fuzz_support::require;

bool pure_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

void check(std::string_view row, const std::optional<std::vector<std::string>>& keys) {
  std::string payload, tree;
  std::optional<std::string> failure, tree_failure;
  try {
    payload = forwarder::filter_items(row, keys);
  } catch (const forwarder::RowError& e) {
    failure = e.what();
  }
  try {
    tree = forwarder::filter_items_tree(row, keys);
  } catch (const forwarder::RowError& e) {
    tree_failure = e.what();
  }
  require(failure == tree_failure, "the stream filter and the tree writer fail alike");
  if (failure) return;
  require(payload == tree, "the stream filter and the tree writer give the same bytes");
  require(pure_ascii(payload), "a payload is printable ASCII on one line");
  std::string again = forwarder::filter_items(payload, keys);
  require(again == payload, "a payload reads back as itself");
  if (keys) require(payload.starts_with("{\"Tag\": "), "a narrowed payload starts with Tag");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string row = util::decode_utf8_escaped(std::string_view(reinterpret_cast<const char*>(data), size));
  static const std::optional<std::vector<std::string>> keys =
      std::vector<std::string>{"Tag", "MeasureTime", "ODR", "Dev_Tmp", "HAccPkX"};
  check(row, std::nullopt);
  check(row, keys);
  return 0;
}
