#pragma once
// The text pieces that the two payload writers (the stream filter and the
// tree writer) share. Not for use outside the forwarder library.

#include <optional>
#include <string>
#include <string_view>

namespace forwarder {

/// Appends `s` as a JSON string in pure ASCII.
void append_string(std::string& out, std::string_view s);

/// A number text of a row as the writers take it.
struct NumberText {
  bool real;              ///< written through append_real; otherwise as `text`
  std::string_view text;  ///< of an integer: its digits as read, "-0" as "0"
};

/// Sorts the reader's number text `t`: NaN, Infinity, -Infinity and every
/// text with '.', 'e' or 'E' are real, the others integers. Empty for a text
/// with other letters that the reader's NaN and Infinity mode lets through
/// ("Inf", "-NaN" and the like): such a row is invalid.
std::optional<NumberText> classify_number(std::string_view t);

/// True when the number text `t` is already in its written form.
bool is_shortest_real(std::string_view t);

/// Appends the written form of the non-integer number text `text`.
void append_real(std::string& out, std::string_view text);

}  // namespace forwarder
