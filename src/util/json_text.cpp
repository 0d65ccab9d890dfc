/*
 * Turns strings and doubles into JSON text. A string is decoded to code points first, and each is
 * then copied, given a short escape or passed to append_u_escape as one or two UTF-16 units.
 */
#include "util/json_text.hpp"

#include <cmath>

#include "util/number_text.hpp"
#include "util/text.hpp"

namespace util {

void append_json_string(std::string& out, std::string_view utf8) {
  out += '"';
  for (char32_t cp : to_u32(utf8)) {
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (cp >= 0x20 && cp <= 0x7E) {
      out += static_cast<char>(cp);
    } else if (cp <= 0xFFFF) {
      append_u_escape(out, static_cast<unsigned>(cp));
    } else {
      // U+1F600 gives v = 0xF600: the upper bits, 0x3D, make 0xD83D and the lower ten, 0x200, make
      // 0xDE00.
      char32_t v = cp - 0x10000;
      append_u_escape(out, static_cast<unsigned>(0xD800 + (v >> 10)));
      append_u_escape(out, static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
    }
  }
  out += '"';
}

void append_u_escape(std::string& out, unsigned unit) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(unit >> shift) & 0xFu];
}

std::string json_double(double value) {
  // Handled here because shortest_double would spell these values "nan" and "inf".
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  return shortest_double(value);
}

}  // namespace util
