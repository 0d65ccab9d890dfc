#pragma once
// The message payload: a work queue row's JSON text, optionally narrowed to
// the key list of the items file, written in the exact one-line form that
// the subscribers read.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "forwarder/items_conf.hpp"

namespace forwarder {

/// A row whose JSON text cannot be read, or that is not an object while a
/// key list is set.
class RowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The payload of `row` (a JSON text) for the key list `conf`.
///
/// Reading: NaN, Infinity and -Infinity are numbers; of a key that occurs
/// twice in one object the last value counts, at the place of the first;
/// integers keep their exact digits however large.
/// Without a key list the row's value is written as read; with one, an
/// object of the listed keys in list order, each with the row's value or
/// null.
/// Writing: ", " between members and elements, ": " after keys, strings in
/// pure ASCII with \" \\ \b \f \n \r \t and \uXXXX escapes, integers in
/// plain decimal, other numbers as the shortest round-trip text
/// (util::json_double).
/// Throws RowError.
std::string filter_items(std::string_view row, const std::optional<std::vector<std::string>>& conf);

/// filter_items for one key list over many rows, reusing its buffers.
class PayloadFilter {
 public:
  explicit PayloadFilter(std::optional<std::vector<std::string>> conf);
  ~PayloadFilter();
  PayloadFilter(const PayloadFilter&) = delete;
  PayloadFilter& operator=(const PayloadFilter&) = delete;

  /// The payload of `row`, valid until the next call. Throws RowError.
  const std::string& operator()(std::string_view row);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace forwarder
