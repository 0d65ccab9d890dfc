#pragma once
// Text decoding, line splitting and white space, as every reader of the
// toolkit needs them. All strings are UTF-8 std::string.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace util {

/// Whether an encoded surrogate (ED A0..BF xx, U+D800..U+DFFF) counts as a
/// sequence. Well-formed UTF-8 has none; a line built from a command line
/// that carried an unpaired surrogate has them, and writers escape them.
enum class Surrogates { ill_formed, accepted };

/// What starts at one position of bytes read as UTF-8.
struct Utf8Sequence {
  std::size_t length = 0;   ///< bytes of the sequence there (1..4); 0 when none starts there
  std::size_t subpart = 1;  ///< when length is 0: bytes of the maximal ill-formed subpart, at least 1
  bool truncated = false;   ///< when length is 0: the bytes end inside a sequence that was well-formed so far
  char32_t cp = 0;          ///< the code point, when length > 0
};

/// The sequence at `pos` (< bytes.size()) of `bytes`: the only scanner of
/// UTF-8 in the toolkit. No overlong forms, nothing above U+10FFFF, and
/// encoded surrogates only when `surrogates` accepts them (is_surrogate(cp)
/// then tells them apart).
Utf8Sequence utf8_sequence_at(std::string_view bytes, std::size_t pos, Surrogates surrogates = Surrogates::ill_formed);

/// True for the UTF-16 surrogate code points U+D800..U+DFFF.
constexpr bool is_surrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

/// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
/// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

/// Appends the escape "\xhh" (two lower-case hex digits) of `byte`.
void append_hex_escape(std::string& out, unsigned char byte);

/// Decodes UTF-8; every byte that is not part of a well-formed sequence
/// becomes a backslash escape "\xhh" (two lower-case hex digits).
std::string decode_utf8_escaped(std::string_view bytes);

/// Decodes UTF-8; every maximal ill-formed subsequence (in the sense of the
/// Unicode recommendation for U+FFFD substitution) becomes one U+FFFD.
std::string decode_utf8_replace(std::string_view bytes);

/// Decodes code page 932 (through the system's converter, cp932.hpp); bytes
/// that the code page cannot decode become "\xhh" escapes.
std::string decode_cp932_escaped(std::string_view bytes);

/// Decodes well-formed UTF-8 into code points. Precondition: is_valid_utf8,
/// or the output of one of the decoders above.
std::u32string to_u32(std::string_view utf8);

/// Appends the UTF-8 form of `cp` to `out`.
void append_utf8(std::string& out, char32_t cp);

/// Encodes code points as UTF-8.
std::string to_utf8(std::u32string_view text);

/// Splits decoded text into lines at LF, CR LF, CR, VT, FF, U+001C..U+001E,
/// NEL, U+2028 and U+2029. Line ends are not kept; a final line end does not
/// start an empty last line ("a\n" gives one line, "" gives none).
std::vector<std::string> split_lines(std::string_view text);

/// Splits at LF, CR LF and lone CR only, with the same rules as split_lines.
std::vector<std::string> split_lines_basic(std::string_view text);

/// True for the characters that Unicode counts as white space (including
/// U+001C..U+001F, NEL, no-break space, the U+2000 block, U+3000).
bool is_unicode_space(char32_t cp);

/// Removes Unicode white space at both ends.
std::string_view strip_unicode(std::string_view text);

/// Removes ASCII white space (space, \t, \n, \r, \v, \f) at both ends.
std::string_view strip_ascii(std::string_view text);

/// `text` with every NUL character shown as the escape "\x00", for messages
/// that quote a value read from a file.
std::string show_nul(std::string_view text);

/// ASCII lower case; other bytes unchanged.
std::string to_lower_ascii(std::string_view text);

/// Narrow width: the length of the text's code page 932 encoding, counting
/// one column for a character that the code page cannot encode.
std::size_t narrow_width(std::string_view utf8);

/// Pads `text` with spaces on the right to narrow width `width`; never cuts.
std::string mix_format(std::string_view text, std::size_t width);

/// `text` between double quotes, as messages show names and values.
std::string quoted(std::string_view text);

/// Splits `text` at every occurrence of `sep` (all pieces, empty included).
std::vector<std::string_view> split_all(std::string_view text, std::string_view sep);

/// True when `text` ends with `suffix`, compared without regard to ASCII case.
bool iends_with(std::string_view text, std::string_view suffix);

/// True when `text` starts with `prefix`, compared without regard to ASCII case.
bool istarts_with(std::string_view text, std::string_view prefix);

}  // namespace util
