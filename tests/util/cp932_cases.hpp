#pragma once
// Code page 932 cases that both converters must agree on: iconv ("CP932")
// on Linux and the Win32 code page functions on Windows. The Linux suite and
// the Windows suite run the same table, so a mapping that one system's
// tables do differently shows up as a failing case on that system.

#include <cstddef>
#include <string>
#include <vector>

namespace testing_support {

/// Bytes and their decoded text, with "\xhh" for each byte that is no
/// character of the code page.
struct Cp932Decoding {
  std::string bytes;
  std::string text;
};

inline const std::vector<Cp932Decoding>& cp932_decodings() {
  static const std::vector<Cp932Decoding> cases = {
      {"", ""},
      {"plain ASCII ~\\", "plain ASCII ~\\"},            // 0x5C and 0x7E stay backslash and tilde
      {"\x93\xFA\x96\x7B", "\xE6\x97\xA5\xE6\x9C\xAC"},  // 日本
      {"\x82\xA0\x83\x41", "\xE3\x81\x82\xE3\x82\xA2"},  // あア
      {"\xB1\xDF", "\xEF\xBD\xB1\xEF\xBE\x9F"},          // half-width katakana ｱﾟ
      {"Pump\x81\x40"
       "1",
       "Pump\xE3\x80\x80"
       "1"},                                // ideographic space
      {"\x81\x5F\x81\x60\x81\x61\x81\x7C",  // ＼～∥－ (the code page's own choices)
       "\xEF\xBC\xBC\xEF\xBD\x9E\xE2\x88\xA5\xEF\xBC\x8D"},
      {"\x87\x40\x87\x90", "\xE2\x91\xA0\xE2\x89\x92"},  // ①≒ (NEC special row)
      {"\xED\x40\xFA\x40", "\xE7\xBA\x8A\xE2\x85\xB0"},  // 纊ⅰ (IBM extensions)
      {"\xF0\x40\xF9\xFC", "\xEE\x80\x80\xEE\x9D\x97"},  // user-defined area: U+E000, U+E757
      {"a\x80z", "a\\x80z"},                             // single bytes outside the code page
      {"\xA0\xFD\xFE\xFF", "\\xa0\\xfd\\xfe\\xff"},
      {"\xFC\x4C", "\\xfcL"},  // unassigned pair: the lead is escaped
      {"\x81\x20", "\\x81 "},  // a trail byte out of range
      {"a\x81\x7F"
       "b",
       "a\\x81\x7F"
       "b"},
      {"ok\x93", "ok\\x93"},  // a lead byte at the end
  };
  return cases;
}

/// One character (UTF-8) and the number of bytes of its code page 932
/// encoding; 0 where the code page has no such character. No best-fit
/// mapping: a letter is not replaced by a look-alike.
struct Cp932Length {
  std::string character;
  std::size_t bytes;
};

inline const std::vector<Cp932Length>& cp932_lengths() {
  static const std::vector<Cp932Length> cases = {
      {"a", 1},
      {"\xEF\xBD\xB1", 1},  // ｱ
      {"\xE6\x97\xA5", 2},  // 日
      {"\xEF\xBC\xBC", 2},  // ＼
      {"\xE2\x91\xA0", 2},  // ①
      {"\xEE\x80\x80", 2},  // U+E000, user-defined area
      {"\xEE\x9D\x98", 0},  // U+E758, past it
      // Characters that the code page's table reaches from a second code
      // point (the JIS variants of yen, overline, dashes and signs).
      {"\xC2\xA5", 1},      // ¥ -> 0x5C
      {"\xE2\x80\xBE", 1},  // ‾ -> 0x7E
      {"\xE2\x80\x94", 2},  // — -> 0x815C
      {"\xE3\x80\x9C", 2},  // 〜 -> 0x8160
      {"\xE2\x80\x96", 2},  // ‖ -> 0x8161
      {"\xE2\x88\x92", 2},  // − -> 0x817C
      {"\xC2\xA2", 2},      // ¢ -> 0x8191
      {"\xC2\xA3", 2},      // £ -> 0x8192
      {"\xC2\xAC", 2},      // ¬ -> 0x81CA
      // No such character (a best-fit table would give a look-alike).
      {"\xC3\xA9", 0},          // é
      {"\xC3\xA4", 0},          // ä
      {"\xC2\xB5", 0},          // µ
      {"\xC2\xA6", 0},          // ¦
      {"\xEF\xBB\xBF", 0},      // byte-order mark
      {"\xC2\x80", 0},          // U+0080
      {"\xF0\x9F\x98\x80", 0},  // beyond the BMP
  };
  return cases;
}

}  // namespace testing_support
