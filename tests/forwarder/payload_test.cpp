#include "forwarder/payload.hpp"

#include <cstdio>
#include <cstdlib>
#include <random>

#include "forwarder/payload_text.hpp"
#include "util/json_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/fs.hpp"

namespace {

using forwarder::filter_items;
using Keys = std::optional<std::vector<std::string>>;
using testing_support::TempDir;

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

// The written form of a number text that skips the conversion must be the
// one the conversion gives.
TEST(FilterItems, NumberShortcutAgreesWithTheConversion) {
  std::vector<std::string> texts = {"0.0", "-0.0", "1.0", "100.0", "1.10", "0.0001", "0.00001", "0.00012",
                                    "123456789012345.0", "123456789012345.6", "1234567890123456.0",
                                    "9999999999999999.0", "0.30000000000000004", "0.1", "2.50", "00.5",
                                    "1.5e3", "-12.25", "0.000", "5.0000000000000001"};
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<int> digits(1, 17), exponent(-8, 18);
  for (int i = 0; i < 20000; ++i) {
    double d = std::ldexp(static_cast<double>(rng() >> 11), exponent(rng) * 3 - 53) * (i % 2 ? -1 : 1);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits(rng) % 8, d);
    texts.emplace_back(buf);
    texts.push_back(util::json_double(d));
  }
  for (const auto& t : texts) {
    if (t.find_first_of(".eE") == std::string::npos) continue;
    std::string fast;
    forwarder::append_real(fast, t);
    EXPECT_EQ(fast, util::json_double(std::strtod(t.c_str(), nullptr))) << t;
  }
}

TEST(FilterItems, PicksTheKeysOfTheListInListOrder) {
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
  forwarder::PayloadFilter filter(std::vector<std::string>{"Tag", "MeasureTime", "v", "Tag"});
  EXPECT_EQ(filter(R"({"v":[1,{"a":2}],"Tag":"a","x":1})"), R"({"Tag": "a", "MeasureTime": null, "v": [1, {"a": 2}]})");
  EXPECT_EQ(filter(R"({"Tag":"b","MeasureTime":"m"})"), R"({"Tag": "b", "MeasureTime": "m", "v": null})");
  EXPECT_EQ(filter(R"({"Tag":"c","v":{"k":1,"k":2},"v":{"k":3,"k":4}})"), R"({"Tag": "c", "MeasureTime": null, "v": {"k": 4}})");
  EXPECT_THROW(filter("[1]"), forwarder::RowError);
  EXPECT_EQ(filter(R"({"Tag":"d"})"), R"({"Tag": "d", "MeasureTime": null, "v": null})");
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
      {"{\"s\":\"a\\x41\"}", false},   // "\x" as the reader writes a bad byte
      {"{\"s\":\"tab\there\"}", false},  // a raw control character in a string
      {"{\"s\":\"\\ud800\"}", false},    // a lone high surrogate
      {"[1,2]", true},
      {"3", true},
      {"\"s\"", true},
  };
  const Keys keys = std::vector<std::string>{"Tag", "MeasureTime"};
  for (const auto& c : cases) {
    EXPECT_THROW(filter_items(c.row, c.with_keys ? keys : std::nullopt), forwarder::RowError) << c.row;
  }
}

TEST(ReadItemsConf, BuildsTheKeyList) {
  TempDir dir;
  EXPECT_EQ(forwarder::read_items_conf(dir / "mqtt_items.conf"), std::nullopt);

  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", {"Tag", "MeasureTime"}},
      {"# only comments\n   # indented\n\n", {"Tag", "MeasureTime"}},
      {"Ident\r\nAccRMS_X  # rms\rTag\n\xE3\x80\x80VelRMS_Y\xC2\xA0\nIdent\nMeasureTime\n",
       {"Tag", "MeasureTime", "Ident", "AccRMS_X", "VelRMS_Y"}},
      {"tag\nTAG\n", {"Tag", "MeasureTime", "tag", "TAG"}},
      {"a b\n#x\nc", {"Tag", "MeasureTime", "a b", "c"}},
  };
  for (const auto& c : cases) {
    testing_support::write_bytes(dir / "mqtt_items.conf", c.text);
    EXPECT_EQ(forwarder::read_items_conf(dir / "mqtt_items.conf"), c.want) << c.text;
  }

  std::filesystem::create_directory(dir / "folder.conf");
  EXPECT_THROW(forwarder::read_items_conf(dir / "folder.conf"), util::IoError);
}

}  // namespace
