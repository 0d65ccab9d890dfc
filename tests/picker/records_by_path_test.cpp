#include "picker/records_by_path.hpp"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using trend::Record;
using trend::Value;

// Same keys, same order, same kinds, texts and whole numbers equal and
// doubles bit for bit (NaN, -0.0 included).
void expect_same(const Record& got, const Record& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].first, want[i].first) << i;
    ASSERT_EQ(got[i].second.index(), want[i].second.index()) << want[i].first;
    if (const auto* d = std::get_if<double>(&want[i].second)) {
      const double g = std::get<double>(got[i].second);
      EXPECT_EQ(std::memcmp(&g, d, sizeof g), 0) << want[i].first << ": " << g << " for " << *d;
    } else {
      EXPECT_EQ(got[i].second, want[i].second) << want[i].first;
    }
  }
}

TEST(RecordsByPath, KeepsEveryValueExactly) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Value> values = {
      std::string(),
      std::string("pump 1, \"north\""),
      std::string("a\0b\xFF", 4),
      std::string(300, 'x'),  // longer than a one-byte length
      // Texts that spell a number or a UTC time are kept as that number,
      // and those that only look like one as their letters.
      std::string("20240501000000"),
      std::string("0"),
      std::string("00"),
      std::string("0123"),
      std::string("-5"),
      std::string("999999999999999999"),
      std::string("9999999999999999999"),  // 19 digits
      std::string("18446744073709551616"),
      std::string("12a"),
      std::string("2024-05-01T03:04:56Z"),
      std::string("1969-12-31T23:59:59Z"),
      std::string("9999-12-31T23:59:59Z"),
      std::string("2024-02-30T00:00:00Z"),  // no such day
      std::string("2024-02-29T24:00:00Z"),
      std::string("2023-12-31T23:59:60Z"),
      std::string("2024-05-01 03:04:56Z"),
      std::string("2024-05-01T03:04:56+00:00"),
      std::string("0999-05-01T03:04:56Z"),
      std::string("2024-5-01T03:04:56ZZ"),
      std::int64_t{0},
      std::int64_t{-1},
      std::int64_t{1} << 40,
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::int64_t>::max(),
      0.0,
      -0.0,
      12.345,  // rounded measurement values
      -0.001,
      23.4,
      1e12,
      0.1 + 0.2,  // not a whole number of thousandths
      1.0 / 3.0,
      1e-320,  // subnormal
      1e300,
      -inf,
      inf,
      std::numeric_limits<double>::quiet_NaN(),
      999999999999.9995,
  };
  Record record;
  for (std::size_t i = 0; i < values.size(); ++i) record.emplace_back("K" + std::to_string(i), values[i]);
  picker::RecordsByPath dict;
  EXPECT_TRUE(dict.empty());
  ASSERT_TRUE(dict.emplace("data/t/a.trm", record));
  expect_same(dict.at("data/t/a.trm"), record);
  EXPECT_EQ(dict.size(), 1u);
}

TEST(RecordsByPath, FindsEachRecordByItsWholePath) {
  auto record = [](const std::string& name, std::int64_t n) {
    return Record{{"Tag", std::string("t")}, {"FileName", name}, {"N", n}, {"V", 0.5 * static_cast<double>(n)}};
  };
  picker::RecordsByPath dict;
  // Paths with and without a head, both separators, heads that are
  // prefixes of one another, and enough records to fill several blocks and
  // grow the table a few times.
  std::vector<std::string> paths = {"a.trm", "t/a.trm", "t\\a.trm", "tt/a.trm", "t/", "/x", "", "t/t/a.trm"};
  for (int i = 0; i < 20000; ++i)
    paths.push_back("data/tag" + std::to_string(i % 3) + "/" + std::to_string(i) + ".trm");
  for (std::size_t i = 0; i < paths.size(); ++i)
    ASSERT_TRUE(dict.emplace(paths[i], record(paths[i], static_cast<std::int64_t>(i)))) << paths[i];
  EXPECT_EQ(dict.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    ASSERT_TRUE(dict.contains(paths[i])) << paths[i];
    expect_same(dict.at(paths[i]), record(paths[i], static_cast<std::int64_t>(i)));
  }
  // A path held already keeps its record.
  EXPECT_FALSE(dict.emplace("t/a.trm", record("other", -5)));
  expect_same(dict.at("t/a.trm"), record("t/a.trm", 1));
  EXPECT_EQ(dict.size(), paths.size());
  for (const char* missing : {"t/b.trm", "t/a.trm ", "/a.trm", "data/tag0/1.trm", "T/a.trm", "t//a.trm"}) {
    EXPECT_FALSE(dict.contains(missing)) << missing;
    EXPECT_THROW(dict.at(missing), std::out_of_range) << missing;
  }
  EXPECT_THROW(picker::RecordsByPath().at("a"), std::out_of_range);

  // Removing every third record leaves the others where a lookup finds them;
  // a removed path can be added again.
  for (std::size_t i = 0; i < paths.size(); i += 3) ASSERT_EQ(dict.erase(paths[i]), 1u) << paths[i];
  EXPECT_EQ(dict.erase(paths[0]), 0u);
  EXPECT_EQ(dict.erase("t/b.trm"), 0u);
  EXPECT_EQ(dict.size(), paths.size() - (paths.size() + 2) / 3);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    ASSERT_EQ(dict.contains(paths[i]), i % 3 != 0) << paths[i];
    if (i % 3 != 0) expect_same(dict.at(paths[i]), record(paths[i], static_cast<std::int64_t>(i)));
  }
  ASSERT_TRUE(dict.emplace(paths[0], record("again", 9)));
  expect_same(dict.at(paths[0]), record("again", 9));
  picker::RecordsByPath one{{"x", record("x", 1)}};
  EXPECT_EQ(one.erase("x"), 1u);
  EXPECT_TRUE(one.empty());
}

TEST(RecordsByPath, RecordsOfOtherKeysAndLargeRecordsKeepTheirOwn) {
  const Record three{{"A", std::string("1")}, {"B", std::int64_t{2}}, {"C", 3.0}};
  const Record renamed{{"A", std::string("1")}, {"X", std::int64_t{2}}, {"C", 3.0}};
  const Record shorter{{"A", 1.5}};
  const Record empty;
  const Record large{{"Big", std::string(600000, 'b')}, {"After", std::int64_t{7}}};  // beyond a block
  picker::RecordsByPath dict{{"p/1", three}, {"p/2", renamed}, {"p/3", shorter},
                             {"p/4", empty}, {"p/5", large},   {"p/6", three}};
  EXPECT_EQ(dict.size(), 6u);
  expect_same(dict.at("p/1"), three);
  expect_same(dict.at("p/2"), renamed);
  expect_same(dict.at("p/3"), shorter);
  expect_same(dict.at("p/4"), empty);
  expect_same(dict.at("p/5"), large);
  expect_same(dict.at("p/6"), three);
  // A copy is a dictionary of its own.
  picker::RecordsByPath copy = dict;
  ASSERT_TRUE(copy.emplace("p/7", shorter));
  EXPECT_FALSE(dict.contains("p/7"));
  expect_same(copy.at("p/5"), large);

  // Packed by itself (as a reading thread does) and filed under its key
  // list: the same record; the same list has the same number.
  const std::vector<std::string_view> abc{"A", "B", "C"}, ax{"A", "X", "C"};
  const std::size_t keys = dict.key_set(abc);
  EXPECT_EQ(dict.key_set(abc), keys);
  EXPECT_NE(dict.key_set(ax), keys);
  ASSERT_TRUE(dict.emplace_packed("q/1", keys, picker::RecordsByPath::pack(three)));
  ASSERT_TRUE(dict.emplace_packed("q/2", dict.key_set(ax), picker::RecordsByPath::pack(renamed)));
  EXPECT_FALSE(dict.emplace_packed("q/1", keys, picker::RecordsByPath::pack(renamed)));
  EXPECT_THROW(dict.emplace_packed("q/3", 1000, picker::RecordsByPath::pack(three)), std::out_of_range);
  EXPECT_FALSE(dict.contains("q/3"));
  expect_same(dict.at("q/1"), three);
  expect_same(dict.at("q/2"), renamed);
  EXPECT_EQ(dict.size(), 8u);
}

}  // namespace
