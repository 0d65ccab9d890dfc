/*
 * Checks the text helpers with fixed byte strings and the results they must give: UTF-8 and CP932
 * decoding, the scanner for a single UTF-8 sequence, line splitting, stripping, column widths and
 * piece splitting. Most tests run a loop over a table of cases and print the case on failure, so a
 * new edge case is usually one more row. The tests share no state and can run in any order. The
 * decoding and scanner tables describe the same rules from two sides: the bytes the scanner
 * reports as one ill-formed subpart are what the replacing decoder turns into one U+FFFD.
 */
#include "util/text.hpp"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(Utf8Decoding, EscapesAndReplacements) {
  struct Case {
    std::string bytes, escaped, replaced;
    bool valid;
  };
  // Some literals are split in two because a hex escape takes in every hex digit that follows:
  // without the split, the "b" after \xFF would become part of the escape.
  const std::vector<Case> cases = {
      {"plain", "plain", "plain", true},
      {"\xC3\xA4", "\xC3\xA4", "\xC3\xA4", true},
      {"a\xFF"
       "b",
       "a\\xffb",
       "a\xEF\xBF\xBD"
       "b",
       false},
      // A truncated three-byte sequence is one maximal subpart: one U+FFFD.
      {"\xE2\x82", "\\xe2\\x82", "\xEF\xBF\xBD", false},
      // E0 80 is no valid start: two replacements.
      {"\xE0\x80", "\\xe0\\x80", "\xEF\xBF\xBD\xEF\xBF\xBD", false},
      // Surrogates and overlongs are ill-formed.
      {"\xED\xA0\x80", "\\xed\\xa0\\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},
      {"\xC0\xAF", "\\xc0\\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD", false},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
      {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::decode_utf8_escaped(c.bytes), c.escaped) << c.escaped;
    EXPECT_EQ(util::decode_utf8_replace(c.bytes), c.replaced) << c.escaped;
    // Validity is a column of its own since the escaped text alone cannot tell: a backslash escape
    // in the output is itself plain valid text.
    EXPECT_EQ(util::is_valid_utf8(c.bytes), c.valid) << c.escaped;
  }
}

TEST(Utf8Scanner, SequencesAndTheSurrogateOption) {
  // A length of 0 means that no well-formed sequence starts here; subpart is then the number of
  // bytes that belong together as one error, and truncated says that the text ended while the
  // sequence could still have become valid.
  struct Expect {
    std::size_t length, subpart;
    bool truncated;
    char32_t cp;
  };
  struct Case {
    const char* what;
    std::string bytes;
    Expect strict, with_surrogates;  // Surrogates::ill_formed, Surrogates::accepted
  };
  // One bad byte, not truncated: the next byte already rules the sequence out, or the first byte
  // can start none.
  const Expect ill{0, 1, false, 0};
  // The rows sit on both sides of each limit. ED B0 shows how the option changes the scan: B0 may
  // not follow ED in strict mode, so the subpart is ED alone and more bytes would not help; with
  // surrogates accepted, both bytes are a good start that lacks its third, giving subpart 2 and
  // truncated.
  const std::vector<Case> cases = {
      {"one byte", "A", {1, 1, false, 'A'}, {1, 1, false, 'A'}},
      {"NUL", std::string(1, '\0'), {1, 1, false, 0}, {1, 1, false, 0}},
      {"two bytes, lowest", "\xC2\x80", {2, 1, false, 0x80}, {2, 1, false, 0x80}},
      {"two bytes, highest", "\xDF\xBF", {2, 1, false, 0x7FF}, {2, 1, false, 0x7FF}},
      {"three bytes, lowest", "\xE0\xA0\x80", {3, 1, false, 0x800}, {3, 1, false, 0x800}},
      {"three bytes, last before surrogates", "\xED\x9F\xBF", {3, 1, false, 0xD7FF}, {3, 1, false, 0xD7FF}},
      {"three bytes, first after surrogates", "\xEE\x80\x80", {3, 1, false, 0xE000}, {3, 1, false, 0xE000}},
      {"four bytes, lowest", "\xF0\x90\x80\x80", {4, 1, false, 0x10000}, {4, 1, false, 0x10000}},
      {"four bytes, U+10FFFF", "\xF4\x8F\xBF\xBF", {4, 1, false, 0x10FFFF}, {4, 1, false, 0x10FFFF}},
      {"only the first sequence counts", "\xC3\xA4z", {2, 1, false, 0xE4}, {2, 1, false, 0xE4}},
      {"high surrogate", "\xED\xA0\x80", ill, {3, 1, false, 0xD800}},
      {"low surrogate", "\xED\xBF\xBF", ill, {3, 1, false, 0xDFFF}},
      {"truncated surrogate", "\xED\xB0", {0, 1, false, 0}, {0, 2, true, 0}},
      {"overlong two bytes", "\xC0\xAF", ill, ill},
      {"overlong two bytes, C1", "\xC1\xBF", ill, ill},
      {"overlong three bytes", "\xE0\x9F\xBF", ill, ill},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", ill, ill},
      {"above U+10FFFF", "\xF4\x90\x80\x80", ill, ill},
      {"lead byte F5", "\xF5\x80\x80\x80", ill, ill},
      {"byte FF", "\xFF", ill, ill},
      {"stray continuation byte", "\x80", ill, ill},
      {"stray continuation byte BF", "\xBF\xBF", ill, ill},
      {"two-byte lead then ASCII", "\xC3(", ill, ill},
      {"three-byte lead, bad third byte", "\xE2\x82(", {0, 2, false, 0}, {0, 2, false, 0}},
      {"four-byte lead, bad fourth byte", "\xF0\x9F\x98(", {0, 3, false, 0}, {0, 3, false, 0}},
      {"truncated two bytes", "\xC3", {0, 1, true, 0}, {0, 1, true, 0}},
      {"truncated three bytes", "\xE2\x82", {0, 2, true, 0}, {0, 2, true, 0}},
      {"truncated four bytes", "\xF0\x9F\x98", {0, 3, true, 0}, {0, 3, true, 0}},
  };
  for (const auto& c : cases) {
    for (const auto& [mode, want] : {std::pair{util::Surrogates::ill_formed, c.strict},
                                     std::pair{util::Surrogates::accepted, c.with_surrogates}}) {
      const util::Utf8Sequence got = util::utf8_sequence_at(c.bytes, 0, mode);
      const bool accepted = mode == util::Surrogates::accepted;
      EXPECT_EQ(got.length, want.length) << c.what << (accepted ? " (surrogates accepted)" : "");
      EXPECT_EQ(got.truncated, want.truncated) << c.what << (accepted ? " (surrogates accepted)" : "");
      // The subpart is compared for ill-formed rows alone, so the 1 in the well-formed rows is a
      // filler; the code point is likewise compared just where a sequence was found.
      if (want.length == 0) {
        EXPECT_EQ(got.subpart, want.subpart) << c.what << (accepted ? " (surrogates accepted)" : "");
      } else {
        EXPECT_EQ(got.cp, want.cp) << c.what << (accepted ? " (surrogates accepted)" : "");
        // D7FF and E000 must give false, D800 and DFFF true, which pins both ends of the surrogate
        // range.
        EXPECT_EQ(util::is_surrogate(got.cp), want.cp >= 0xD800 && want.cp <= 0xDFFF) << c.what;
      }
    }
  }
  // A position inside the text: the sequence that starts there.
  const std::string text = "a\xE6\x97\xA5\xED\xA0\x80";
  // The bytes E6 97 A5 at offset 1 give 0x6000 + 0x5C0 + 0x25 = 0x65E5. Offset 2 falls inside that
  // sequence, on a continuation byte, and the scanner must not step back to the lead byte.
  EXPECT_EQ(util::utf8_sequence_at(text, 1).cp, 0x65E5u);
  EXPECT_EQ(util::utf8_sequence_at(text, 2).length, 0u);
  // Without a mode argument surrogates are ill-formed; the same offset gives D800 once they are
  // accepted.
  EXPECT_EQ(util::utf8_sequence_at(text, 4).length, 0u);
  EXPECT_EQ(util::utf8_sequence_at(text, 4, util::Surrogates::accepted).cp, 0xD800u);
}

TEST(Cp932Decoding, DecodesShiftJisAndEscapesTheRest) {
  // "日本" in CP932 is 93 FA 96 7B; 0x80 is not decodable.
  EXPECT_EQ(util::decode_cp932_escaped("\x93\xFA\x96\x7B"), "\xE6\x97\xA5\xE6\x9C\xAC");
  EXPECT_EQ(util::decode_cp932_escaped("a\x80z"), "a\\x80z");
  // A lead byte with no trail byte after it is escaped, not dropped.
  EXPECT_EQ(util::decode_cp932_escaped("ok\x93"), "ok\\x93");
}

TEST(LineSplitting, EveryLineEnd) {
  using V = std::vector<std::string>;
  // The column lines is for split_lines, which also ends lines at VT, FF, U+001C to U+001E,
  // U+0085, U+2028 and U+2029; basic is for split_lines_basic, which knows LF, CR and CR LF alone.
  struct Case {
    std::string text;
    V lines, basic;
  };
  // A final line end adds no empty line, so "a\n" is one line and "" is none. CR CR LF is a lone
  // CR followed by one CR LF pair, hence two empty lines and not three.
  const std::vector<Case> cases = {
      {"", V{}, V{}},
      {"a", V{"a"}, V{"a"}},
      {"a\n", V{"a"}, V{"a"}},
      {"a\n\nb", V{"a", "", "b"}, V{"a", "", "b"}},
      {"a\r\nb\rc\n", V{"a", "b", "c"}, V{"a", "b", "c"}},
      {"a\vb\fc\x1c"
       "d\x1d"
       "e\x1e"
       "f",
       V{"a", "b", "c", "d", "e", "f"},
       V{"a\vb\fc\x1c"
         "d\x1d"
         "e\x1e"
         "f"}},
      {"a\xC2\x85"
       "b\xE2\x80\xA8"
       "c\xE2\x80\xA9"
       "d",
       V{"a", "b", "c", "d"},
       V{"a\xC2\x85"
         "b\xE2\x80\xA8"
         "c\xE2\x80\xA9"
         "d"}},
      {"\x1f", V{"\x1f"}, V{"\x1f"}},
      {"\r\r\n", V{"", ""}, V{"", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::split_lines(c.text), c.lines) << c.text;
    EXPECT_EQ(util::split_lines_basic(c.text), c.basic) << c.text;
  }
}

TEST(WhiteSpace, UnicodeAndAsciiStrip) {
  EXPECT_EQ(util::strip_unicode(" \t a b \n"), "a b");
  EXPECT_EQ(util::strip_unicode("\xC2\xA0x\xE3\x80\x80"), "x");          // no-break, ideographic
  EXPECT_EQ(util::strip_unicode("\x1f\xE2\x80\x8Ay\xE2\x80\x8A"), "y");  // U+001F, U+200A
  EXPECT_EQ(util::strip_unicode("\xE2\x80\x8B"
                                "z"),
            "\xE2\x80\x8B"
            "z");                                    // zero width: not space
  EXPECT_EQ(util::strip_unicode("\a;\a"), "\a;\a");  // BEL is no space
  EXPECT_EQ(util::strip_unicode("   "), "");
  EXPECT_EQ(util::strip_ascii("\v x \f"), "x");
  // The ASCII variant must leave the no-break space that strip_unicode removes above.
  EXPECT_EQ(util::strip_ascii("\xC2\xA0x"), "\xC2\xA0x");
}

TEST(NarrowWidth, FullWidthCountsTwo) {
  struct Case {
    std::string text;
    std::size_t width;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"abc", 3},
      {"\xE6\x97\xA5\xE6\x9C\xAC", 4},  // two kanji
      {"\xEF\xBD\xB1", 1},              // half-width katakana
      {"\xC3\xA4", 1},                  // not in CP932: one column
      {"\xF0\x9F\x98\x80", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(util::narrow_width(c.text), c.width) << c.text;
  // The kanji fills two columns, so three spaces bring it to 5; padding by bytes or characters
  // would give two or four. Text wider than the field is kept whole.
  EXPECT_EQ(util::mix_format("\xE6\x97\xA5", 5), "\xE6\x97\xA5   ");
  EXPECT_EQ(util::mix_format("toolong", 3), "toolong");
}

TEST(Splitting, AllPiecesAndCaseFreeEnds) {
  // The separator is the three characters BEL ; BEL. The text ends with one, so an empty third
  // piece must follow it.
  auto p = util::split_all("a\a;\ab\a;\a", "\a;\a");
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0], "a");
  EXPECT_EQ(p[1], "b");
  EXPECT_EQ(p[2], "");
  EXPECT_TRUE(util::iends_with("x.TrM", ".trm"));
  // The text is shorter than the ending, which must give false and not a comparison from before
  // its start.
  EXPECT_FALSE(util::iends_with("trm", ".trm"));
  EXPECT_TRUE(util::istarts_with("+PLUS_x", "+plus_"));
}

}  // namespace
