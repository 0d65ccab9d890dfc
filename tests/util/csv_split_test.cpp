// The record splitter of the trend CSV reader.
#include "util/csv_split.hpp"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Records = std::vector<util::CsvRecord>;

struct SplitCase {
  const char* label;
  std::string text;
  Records expected;
};

// Both tests below walk this table, so a new row is checked whole and cut up. Rows need valid
// UTF-8, as the cutting test splits only between characters. Literals such as "\x1C" and "d" stay
// apart because a hex escape would swallow the d. In the last row U+2029 ends "a", U+0085 straight
// after it ends a record without fields, and the comma then opens with an empty field: {"a"}, {},
// {"", "b"}.
const std::vector<SplitCase>& reader_cases() {
  static const std::vector<SplitCase> cases = {
      {"plain fields, LF", "a,b,c\nd,e\n", {{"a", "b", "c"}, {"d", "e"}}},
      {"no final line end", "a,b", {{"a", "b"}}},
      {"empty text", "", {}},
      {"empty line is a record without fields", "a\n\nb\n", {{"a"}, {}, {"b"}}},
      {"CR LF and lone CR", "a\r\nb\rc", {{"a"}, {"b"}, {"c"}}},
      {"extended line ends",
       "a\vb\fc\x1C"
       "d\x1D"
       "e\x1E"
       "f\xC2\x85g\xE2\x80\xA8h\xE2\x80\xA9i",
       {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}, {"f"}, {"g"}, {"h"}, {"i"}}},
      {"other characters in those ranges are text", "\xC2\xA0x,\xE2\x80\xA7y", {{"\xC2\xA0x", "\xE2\x80\xA7y"}}},
      {"nothing trimmed", " a , b \n", {{" a ", " b "}}},
      {"empty fields", ",,\n", {{"", "", ""}}},
      {"trailing comma opens an empty field", "a,", {{"a", ""}}},
      {"quoted field with comma", "\"x,y\",z", {{"x,y", "z"}}},
      {"doubled quote", "\"say \"\"hi\"\"\",b", {{"say \"hi\"", "b"}}},
      {"quoted field spans lines, line ends kept", "\"l1\r\nl2\nl3\",b\nc", {{"l1\r\nl2\nl3", "b"}, {"c"}}},
      {"text after closing quote appended", "\"ab\"cd,e", {{"abcd", "e"}}},
      {"quote after closing quote is ordinary", "\"ab\"c\"d,e", {{"abc\"d", "e"}}},
      {"quote inside unquoted field is ordinary", "a\"b,c\"", {{"a\"b", "c\""}}},
      {"blank before quote: not quoted", " \"a,b\"", {{" \"a", "b\""}}},
      {"empty quoted field", "\"\",x", {{"", "x"}}},
      {"unterminated quote runs to the end", "a,\"b\nc", {{"a", "b\nc"}}},
      {"closing quote then line end", "\"a\"\nb", {{"a"}, {"b"}}},
      {"doubled quote at the end of a quoted field", "\"a\"\"\"\r\nb", {{"a\""}, {"b"}}},
      {"line end of several bytes after a field", "a\xE2\x80\xA9\xC2\x85,b", {{"a"}, {}, {"", "b"}}},
  };
  return cases;
}

TEST(CsvSplit, RulesOfTheReader) {
  for (const auto& c : reader_cases()) {
    EXPECT_EQ(util::split_csv_records(c.text), c.expected) << c.label;
  }
}

// UTF-8 continuation bytes have the form 10xxxxxx: 0x80 masked with 0xC0 gives 0x80 and is no
// start, while 0xE2 gives 0xC0 and is one. The end of the text counts as a boundary, so the last
// piece may be empty.
bool is_char_start(const std::string& text, std::size_t i) {
  return i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
}

TEST(CsvSplit, PiecesCutAnywhereGiveTheSameRecords) {
  // Every case cut into three pieces at every pair of character
  // boundaries: a line end, a quote or a doubled quote split across pieces
  // reads as in one piece.
  for (const auto& c : reader_cases()) {
    // Since b starts at a and both reach the size, empty pieces are fed too. "a,b" gives 4 + 3 + 2
    // + 1 = 10 cuts.
    for (std::size_t a = 0; a <= c.text.size(); ++a) {
      for (std::size_t b = a; b <= c.text.size(); ++b) {
        if (!is_char_start(c.text, a) || !is_char_start(c.text, b)) continue;
        // The parser carries its state from one feed to the next, so every cut needs a new parser
        // and collector.
        util::CsvRecordCollector collect;
        util::CsvParser parser(collect);
        parser.feed(std::string_view(c.text).substr(0, a));
        parser.feed(std::string_view(c.text).substr(a, b - a));
        parser.feed(std::string_view(c.text).substr(b));
        // Only this call tells the parser that no more text follows; a last record without a line
        // end, as in "a,b", depends on it.
        parser.finish();
        ASSERT_EQ(collect.records, c.expected) << c.label << ", cut at " << a << " and " << b;
      }
    }
  }
}

TEST(CsvSplit, NulIsRejected) {
  // The explicit lengths keep the NUL in the string; without the 8 this text would stop after "c".
  // The second text has its NUL inside a quoted field.
  EXPECT_THROW(util::split_csv_records(std::string("a,b\nc\0d\n", 8)), std::invalid_argument);
  EXPECT_THROW(util::split_csv_records(std::string("\"q\0\"", 4)), std::invalid_argument);
}

}  // namespace
