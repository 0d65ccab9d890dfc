/*
 * Scans, decodes, splits, trims and measures UTF-8 text held as plain bytes. The functions that
 * work by code point step through the text with utf8_sequence_at, which reports either a whole
 * sequence or how many bytes of a broken one belong together; each caller then decides whether to
 * reject, escape, replace or skip the broken bytes. The ASCII helpers compare single bytes
 * instead, which works because no byte of a multi-byte sequence is below 0x80. Nothing here keeps
 * state between calls.
 */
#include "util/text.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "util/cp932.hpp"

namespace util {

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  out += text;
  out += '"';
  return out;
}

// Takes the length and the top bits from the lead byte, then adds six bits per continuation byte.
// E2 82 AC starts with v = 2, becomes 0x82 after the second byte and 0x20AC after the third. `pos`
// is not checked, so it must be inside `bytes`.
Utf8Sequence utf8_sequence_at(std::string_view bytes, std::size_t pos, Surrogates surrogates) {
  auto u = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char c = u(pos);
  Utf8Sequence seq;
  if (c < 0x80) {
    seq.length = 1;
    seq.cp = c;
    return seq;
  }
  std::size_t len;
  // Bounds for the second byte only; the lead bytes E0, ED, F0 and F4 narrow them below, and later
  // bytes may be anything in 80..BF.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t v;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    v = c & 0x0F;
    // E0 80..9F would spell a code point below U+0800, which has a shorter form; F0 80..8F does
    // the same below U+10000.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED && surrogates == Surrogates::ill_formed) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    v = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    // F4 90 would already be U+110000, past the last code point.
    if (c == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, C0, C1 or F5..FF can start no sequence: length stays 0 and
    // subpart 1.
    return seq;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (pos + k >= bytes.size()) {
      seq.truncated = true;
      return seq;
    }
    const unsigned char t = u(pos + k);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) return seq;
    v = (v << 6) | (t & 0x3F);
    // Counts the bytes accepted so far, for the case that the next one fails: E2 82 41 returns
    // length 0 and subpart 2, leaving 41 to be read as a letter.
    seq.subpart = k + 1;
  }
  seq.length = len;
  seq.subpart = 1;
  seq.cp = v;
  return seq;
}

namespace {

// TextLineReader finds this same set in raw bytes, so a change to one alone makes the two split
// differently. U+001F is white space in is_unicode_space but ends no line.
bool is_line_end(char32_t cp) {
  return cp == '\n' || cp == '\r' || cp == 0x0B || cp == 0x0C || (cp >= 0x1C && cp <= 0x1E) || cp == 0x85 ||
         cp == 0x2028 || cp == 0x2029;
}

template <typename IsEnd>
std::vector<std::string> split_lines_with(std::string_view text, IsEnd is_end) {
  std::vector<std::string> lines;
  std::size_t start = 0, i = 0;
  while (i < text.size()) {
    const Utf8Sequence seq = utf8_sequence_at(text, i);
    if (seq.length == 0) {
      // Broken bytes stay in the line; moving on by one byte cannot skip a line end that follows
      // them.
      i += 1;
      continue;
    }
    i += seq.length;
    if (is_end(seq.cp)) {
      lines.emplace_back(text.substr(start, i - seq.length - start));
      // Swallows the LF of a CR LF pair, which would otherwise add an empty line.
      if (seq.cp == '\r' && i < text.size() && text[i] == '\n') ++i;
      start = i;
    }
  }
  // Text after the last line end is a line of its own; when the text finishes with a line end,
  // start equals its size and nothing is added.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

}  // namespace

void append_hex_escape(std::string& out, unsigned char byte) {
  static const char* digits = "0123456789abcdef";
  out += "\\x";
  out += digits[byte >> 4];
  out += digits[byte & 15];
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t len = utf8_sequence_at(bytes, i).length;
    if (len == 0) return false;
    i += len;
  }
  return true;
}

namespace {

// Copies the well-formed sequences of `bytes`; for each ill-formed stretch,
// `bad(out, first_byte, maximal_subpart_length)` appends its stand-in and
// returns how many bytes it consumed.
template <typename OnBad>
std::string decode_utf8_with(std::string_view bytes, OnBad bad) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Sequence seq = utf8_sequence_at(bytes, i);
    if (seq.length == 0) {
      // `bad` must return at least 1, or the loop would never advance.
      i += bad(out, static_cast<unsigned char>(bytes[i]), seq.subpart);
    } else {
      out.append(bytes.substr(i, seq.length));
      i += seq.length;
    }
  }
  return out;
}

}  // namespace

// Consumes one byte at a time, so the rest of a broken sequence is scanned again and escaped byte
// by byte: E2 82 41 becomes "\xe2\x82A", where decode_utf8_replace gives one U+FFFD and "A".
std::string decode_utf8_escaped(std::string_view bytes) {
  return decode_utf8_with(bytes, [](std::string& out, unsigned char byte, std::size_t) {
    append_hex_escape(out, byte);
    return std::size_t{1};
  });
}

std::string decode_utf8_replace(std::string_view bytes) {
  return decode_utf8_with(bytes, [](std::string& out, unsigned char, std::size_t subpart) {
    out += "\xEF\xBF\xBD";
    return subpart;
  });
}

std::u32string to_u32(std::string_view utf8) {
  std::u32string out;
  // Enough for any input, since each code point uses up at least one byte.
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const Utf8Sequence seq = utf8_sequence_at(utf8, i);
    if (seq.length == 0) {
      out += U'\xFFFD';
      i += seq.subpart;
    } else {
      out += seq.cp;
      i += seq.length;
    }
  }
  return out;
}

// Does not check `cp`: a surrogate comes out as three bytes that is_valid_utf8 rejects.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) append_utf8(out, cp);
  return out;
}

std::vector<std::string> split_lines(std::string_view text) { return split_lines_with(text, is_line_end); }

std::vector<std::string> split_lines_basic(std::string_view text) {
  return split_lines_with(text, [](char32_t cp) { return cp == '\n' || cp == '\r'; });
}

bool is_unicode_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view strip_unicode(std::string_view text) {
  // Leading white space.
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Sequence seq = utf8_sequence_at(text, begin);
    if (seq.length == 0 || !is_unicode_space(seq.cp)) break;
    begin += seq.length;
  }
  // Trailing white space: walk forward and remember where the last
  // non-space character ended.
  std::size_t end = begin;
  // In " a b " begin is 1 and end moves to 2 after "a", then to 4 after "b", giving "a b". Text of
  // white space alone leaves end at begin, an empty view. Broken bytes count as non-space. The
  // result points into the caller's text.
  for (std::size_t i = begin; i < text.size();) {
    const Utf8Sequence seq = utf8_sequence_at(text, i);
    if (seq.length == 0) {
      i += 1;
      end = i;
      continue;
    }
    i += seq.length;
    if (!is_unicode_space(seq.cp)) end = i;
  }
  return text.substr(begin, end - begin);
}

std::string_view strip_ascii(std::string_view text) {
  constexpr std::string_view ws = " \t\n\r\v\f";
  std::size_t b = text.find_first_not_of(ws);
  // Without this return, npos would reach substr as a start position and throw.
  if (b == std::string_view::npos) return {};
  std::size_t e = text.find_last_not_of(ws);
  return text.substr(b, e - b + 1);
}

std::string show_nul(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\0')
      out += "\\x00";
    else
      out += c;
  }
  return out;
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::size_t narrow_width(std::string_view utf8) {
  std::size_t width = 0;
  bool ascii = true;
  for (char c : utf8) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  // Plain ASCII takes one column per byte and needs no encoder.
  if (ascii) return utf8.size();
  Cp932Encoder encoder;
  for (std::size_t i = 0; i < utf8.size();) {
    const Utf8Sequence seq = utf8_sequence_at(utf8, i);
    if (seq.length == 0) {
      // A whole broken subpart counts as one column, like the single U+FFFD that
      // decode_utf8_replace would put there.
      width += 1;
      i += seq.subpart;
      continue;
    }
    if (seq.cp < 0x80) {
      width += 1;
    } else {
      std::size_t n = encoder.length(utf8.substr(i, seq.length));
      width += n == 0 ? 1 : n;
    }
    i += seq.length;
  }
  return width;
}

std::string mix_format(std::string_view text, std::size_t width) {
  std::string out(text);
  std::size_t w = narrow_width(text);
  // The test also keeps the unsigned subtraction from wrapping when the text is already wider.
  if (w < width) out.append(width - w, ' ');
  return out;
}

// "a,,b" split at "," gives "a", "" and "b", and empty text gives one empty piece. `sep` must not
// be empty, as its size is what moves start past a match. The pieces are views into `text`, which
// has to outlive them.
std::vector<std::string_view> split_all(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t pos = text.find(sep, start);
    if (pos == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, pos - start));
    start = pos + sep.size();
  }
}

bool iends_with(std::string_view text, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap for a suffix longer than the
  // text.
  return text.size() >= suffix.size() &&
         to_lower_ascii(text.substr(text.size() - suffix.size())) == to_lower_ascii(suffix);
}

bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && to_lower_ascii(text.substr(0, prefix.size())) == to_lower_ascii(prefix);
}

}  // namespace util
