/*
 * Feeds JSON rows as text to the payload filter and compares the written payload byte for byte.
 * Rows go through filter_items, which takes the key list with each call, and through a
 * PayloadFilter, which is built once for a list and then called for row after row. Without a list
 * the whole value is rewritten; with one, only the listed keys of an object go out. The last test
 * runs the filter against the separate tree writer over fixed and randomly damaged rows, so a
 * fault in either shows as a difference.
 */
#include "forwarder/payload.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "forwarder/payload_tree.hpp"

namespace {

using forwarder::filter_items;
using Keys = std::optional<std::vector<std::string>>;

TEST(FilterItems, RewritesRowsWithoutAKeyList) {
  struct Case {
    const char* row;
    const char* want;
  };
  const Case cases[] = {
      {R"({"Tag":"p1","MeasureTime":"2024-01-02T03:04:05+00:00","v":1.10,"n":3})",
       R"({"Tag": "p1", "MeasureTime": "2024-01-02T03:04:05+00:00", "v": 1.1, "n": 3})"},
      // Whole floats keep ".0"; exponent form outside 1e-4 .. 1e16.
      {R"({"a":100000.0,"b":1e16,"c":0.00001,"d":-0.0,"e":1.5E3,"f":0.0001})",
       R"({"a": 100000.0, "b": 1e+16, "c": 1e-05, "d": -0.0, "e": 1500.0, "f": 0.0001})"},
      {R"({"x":NaN,"y":Infinity,"z":-Infinity})", R"({"x": NaN, "y": Infinity, "z": -Infinity})"},
      {"4.9e-325", "0.0"},
      // Integers keep every digit, also beyond 64 bits; -0 reads as 0.
      {"[9223372036854775807, -9223372036854775808, 18446744073709551615, 123456789012345678901234567890, -0]",
       "[9223372036854775807, -9223372036854775808, 18446744073709551615, 123456789012345678901234567890, 0]"},
      // The last value of a repeated key counts, at the first key's place.
      {R"({"a":1,"b":2,"a":{"x":1},"c":3,"b":[4]})", R"({"a": {"x": 1}, "b": [4], "c": 3})"},
      {R"({"o":{"k":1,"k":2}})", R"({"o": {"k": 2}})"},
      // Non-ASCII and control characters go out as escapes.
      {R"({"s":"\u00e9t\u00e9 \ud83d\ude00 \"q\" \\ \/ \b\f\n\r\t \u0001 \u007f"})",
       R"({"s": "\u00e9t\u00e9 \ud83d\ude00 \"q\" \\ / \b\f\n\r\t \u0001 \u007f"})"},
      {"{\"s\":\"\xE3\x83\x9D\xF0\x9F\x98\x80\"}", R"({"s": "\u30dd\ud83d\ude00"})"},
      {R"("\udc00x")", R"("\udc00x")"},
      {R"({"s":"a\u0000b"})", R"({"s": "a\u0000b"})"},
      // Arrays, numbers and literals at the top are written as read.
      {" [ 1 , 2.50 , true , false , null , [ ] , { } ] ", "[1, 2.5, true, false, null, [], {}]"},
      {"42", "42"},
      {"0.1", "0.1"},
      {"\"text\"", "\"text\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter_items(c.row, std::nullopt), c.want) << c.row;
  }
}

TEST(FilterItems, PicksTheKeysOfTheListInListOrder) {
  // Tag stands twice, so each expected payload carries t2: the last value counts with a key list
  // too.
  const std::string row = R"({"Tag":"t","MeasureTime":"m","a":1,"b":"x","Tag":"t2"})";
  struct Case {
    std::vector<std::string> keys;
    const char* want;
  };
  const Case cases[] = {
      {{"Tag", "MeasureTime"}, R"({"Tag": "t2", "MeasureTime": "m"})"},
      {{"Tag", "MeasureTime", "b", "a"}, R"({"Tag": "t2", "MeasureTime": "m", "b": "x", "a": 1})"},
      // Repeats keep their first place; missing keys give null.
      {{"Tag", "MeasureTime", "a", "Tag", "zz", "a"}, R"({"Tag": "t2", "MeasureTime": "m", "a": 1, "zz": null})"},
      {{"Tag", "MeasureTime", "\xC3\xA9"}, R"({"Tag": "t2", "MeasureTime": "m", "\u00e9": null})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter_items(row, c.keys), c.want) << c.want;
  }
}

TEST(FilterItems, ReusedFilterGivesEachRowItsOwnPayload) {
  // The order of the calls matters: a row with v comes before one without it, so a value kept from
  // the earlier row would appear where null is expected.
  forwarder::PayloadFilter filter(std::vector<std::string>{"Tag", "MeasureTime", "v", "Tag"});
  EXPECT_EQ(filter(R"({"v":[1,{"a":2}],"Tag":"a","x":1})"), R"({"Tag": "a", "MeasureTime": null, "v": [1, {"a": 2}]})");
  EXPECT_EQ(filter(R"({"Tag":"b","MeasureTime":"m"})"), R"({"Tag": "b", "MeasureTime": "m", "v": null})");
  // Both repeats resolve to the last: the second v replaces the first, and inside it k is 4, not
  // 3.
  EXPECT_EQ(filter(R"({"Tag":"c","v":{"k":1,"k":2},"v":{"k":3,"k":4}})"),
            R"({"Tag": "c", "MeasureTime": null, "v": {"k": 4}})");
  // A key list needs an object to pick from. The throw must leave the filter usable, which the
  // next call checks by expecting a normal payload.
  EXPECT_THROW(filter("[1]"), forwarder::RowError);
  EXPECT_EQ(filter(R"({"Tag":"d"})"), R"({"Tag": "d", "MeasureTime": null, "v": null})");
  // With no list the same class also takes arrays at the top and keeps an object's own key order.
  forwarder::PayloadFilter plain(std::nullopt);
  EXPECT_EQ(plain(R"({"a":1,"b":{"c":[true,null]},"a":2})"), R"({"a": 2, "b": {"c": [true, null]}})");
  EXPECT_EQ(plain("[{\"x\":1.50},{}]"), "[{\"x\": 1.5}, {}]");
  EXPECT_EQ(plain("{}"), "{}");
}

TEST(FilterItems, RejectsBadRows) {
  struct Case {
    const char* row;
    bool with_keys;
  };
  const Case cases[] = {
      {"", false},
      {"{", false},
      {"{\"a\":1} x", false},
      {"{'a':1}", false},
      {"{\"a\":Inf}", false},
      {"{\"a\":-NaN}", false},
      {"{\"a\":nan}", false},
      {"{\"a\":01}", false},
      {"{\"s\":\"a\\x41\"}", false},     // "\x" as the reader writes a bad byte
      {"{\"s\":\"tab\there\"}", false},  // a raw control character in a string
      {"{\"s\":\"\\ud800\"}", false},    // a lone high surrogate
      {"[1,2]", true},
      {"3", true},
      {"\"s\"", true},
  };
  // The last three cases are valid JSON and fail only because a key list is given; the rows before
  // them fail as text, without any list.
  const Keys keys = std::vector<std::string>{"Tag", "MeasureTime"};
  for (const auto& c : cases) {
    EXPECT_THROW(filter_items(c.row, c.with_keys ? keys : std::nullopt), forwarder::RowError) << c.row;
  }
}

// The stream filter and the tree writer must give the same bytes and the
// same failures for every row; the filter is reused over all rows, as the
// forwarder does, so state left from one row would show in the next.
TEST(PayloadWriters, StreamFilterAndTreeWriterAgree) {
  const std::vector<std::string> seeds = {
      R"({"Tag":"p1","MeasureTime":"2024-01-02T03:04:05+00:00","v":1.10,"n":3})",
      R"({"a":100000.0,"b":1e16,"c":0.00001,"d":-0.0,"e":1.5E3,"f":0.0001,"g":-0})",
      R"({"x":NaN,"y":Infinity,"z":-Infinity,"w":[NaN,-Infinity]})",
      R"([9223372036854775807, -9223372036854775808, 123456789012345678901234567890, -0, 4.9e-325])",
      R"({"a":1,"b":2,"a":{"x":1},"c":3,"b":[4],"Tag":"t2"})",
      R"({"o":{"k":1,"k":2},"v":{"k":3,"k":4},"v":[{"k":5,"k":6}]})",
      R"({"s":"\u00e9t\u00e9 \ud83d\ude00 \"q\" \\ \/ \b\f\n\r\t \u0001 \u007f","t":"\udc00x"})",
      "{\"s\":\"\xE3\x83\x9D\xF0\x9F\x98\x80\",\"\xC3\xA9\":\"a\\u0000b\"}",
      " [ 1 , 2.50 , true , false , null , [ ] , { } ] ",
      R"({"Tag":"t","MeasureTime":"m","Tag":"u","v":{"Tag":1}})",
      "42",
      "\"text\"",
      "{}",
      "[]",
      "",
      "{",
      "{\"a\":Inf}",
      "{\"a\":-NaN}",
      "{\"a\":01}",
      "[1,2]",
      "{\"s\":\"a\x01b\"}",
      "{\"s\":\"\\ud800\"}",
      "{\"a\":1} x",
      "{\"a\":\"x\0y\"}",
  };
  // The third list combines a repeated key, one that the seeds lack and a non-ASCII one, so both
  // writers must agree on those as well.
  const std::vector<std::optional<std::vector<std::string>>> key_lists = {
      std::nullopt,
      std::vector<std::string>{"Tag", "MeasureTime"},
      std::vector<std::string>{"Tag", "MeasureTime", "v", "a", "Tag", "zz", "\xC3\xA9", "o"},
  };
  std::vector<std::string> rows(seeds);
  // The fixed seed yields the same mutants on each run, so a failing row can be reproduced.
  std::mt19937 rng(7);
  using namespace std::string_literals;
  // The s suffix keeps the zero byte and all that follows it; a plain literal would end the string
  // at that byte.
  const std::string alphabet = "{}[]\",:\\ 0-1.eE+NaIfinity\x00\x80\xC3tu"s;
  for (int i = 0; i < 3000; ++i) {
    std::string row = seeds[rng() % seeds.size()];
    for (int edits = 1 + static_cast<int>(rng() % 2); edits > 0; --edits) {
      // An empty row has no position to draw, and taking a remainder by its size would divide by
      // zero. Position 0 still suits the insertion; the other two edits skip an empty row.
      const std::size_t at = row.empty() ? 0 : rng() % row.size();
      const char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0: row.insert(at, 1, c); break;
        case 1:
          if (!row.empty()) row.erase(at, 1);
          break;
        default:
          if (!row.empty()) row[at] = c;
          break;
      }
    }
    rows.push_back(row);
  }
  // What one writer made of a row, in a form that can be compared whether it succeeded or threw.
  struct Outcome {
    bool ok;
    std::string text;  // the payload, or the failure's message
  };
  // Only RowError counts as a rejected row; another exception leaves the lambda and fails the
  // test.
  auto outcome = [](auto&& write) -> Outcome {
    try {
      return {true, write()};
    } catch (const forwarder::RowError& e) {
      return {false, e.what()};
    }
  };
  for (const auto& keys : key_lists) {
    forwarder::PayloadFilter filter(keys);
    // Counts the rows that gave a payload. With 24 seeds and 3000 mutants the floor is 3024 / 20 =
    // 151, so at least 152 rows must succeed for each key list.
    std::size_t written = 0;
    for (const std::string& row : rows) {
      const Outcome stream = outcome([&] { return filter(row); });
      const Outcome tree = outcome([&] { return forwarder::filter_items_tree(row, keys); });
      EXPECT_EQ(stream.ok, tree.ok) << row;
      EXPECT_EQ(stream.text, tree.text) << row;
      written += stream.ok;
    }
    // The mutants must still reach the writers, not only their failures.
    EXPECT_GT(written, rows.size() / 20);
  }
}

}  // namespace
