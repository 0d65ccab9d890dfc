#pragma once
// The JSON text forms that the toolkit writes: pure ASCII strings and
// shortest round-trip numbers.

#include <string>
#include <string_view>

namespace util {

/// Appends `utf8` as a JSON string: the double quote and the backslash
/// escaped with a backslash; \b \f \n \r \t; every other character outside
/// space..'~' (DEL and all non-ASCII included) as \u and four lower-case hex
/// digits, a character beyond U+FFFF as its surrogate pair.
void append_json_string(std::string& out, std::string_view utf8);

/// Appends the JSON escape of the UTF-16 code unit `unit`: \u and four
/// lower-case hex digits.
void append_u_escape(std::string& out, unsigned unit);

/// The JSON text of a double: shortest_double, with the tokens NaN,
/// Infinity and -Infinity.
std::string json_double(double value);

}  // namespace util
