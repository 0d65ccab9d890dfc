// Reading trend CSV files: field 2 and 3 rules, row acceptance, failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "trend_common/trend_csv.hpp"
#include "util/fs.hpp"
#include "util/time_util.hpp"

namespace {

using testing::HasSubstr;

using testing_support::TempDir;
using testing_support::write_bytes;
using trend::UtcMicros;

// The result is in whole seconds; it has to be multiplied by 1000000 before it can be compared
// with a UtcMicros value.
std::int64_t secs(int y, int mo, int d, int h, int mi, int s) { return util::civil_to_seconds({y, mo, d, h, mi, s}); }

TEST(TrendCsvRead, MeasureTimeForms) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> expected;
  };
  // The year needs exactly four digits, while month, day, hour, minute and second may have one or
  // two. At least one white space character must part date and time, and none may stand before or
  // after them. The ranges are those of the calendar, so February 29 passes in 2024 and fails in
  // 2023.
  const std::vector<Case> cases = {
      {"2024/01/02 03:04:05", secs(2024, 1, 2, 3, 4, 5)},
      {"2024/1/2 3:4:5", secs(2024, 1, 2, 3, 4, 5)},
      {"2024/01/02   03:04:05", secs(2024, 1, 2, 3, 4, 5)},
      {"2024/01/02\t03:04:05", secs(2024, 1, 2, 3, 4, 5)},
      {"2024/02/29 12:00:00", secs(2024, 2, 29, 12, 0, 0)},
      {"0001/01/01 00:00:00", secs(1, 1, 1, 0, 0, 0)},
      {"9999/12/31 23:59:59", secs(9999, 12, 31, 23, 59, 59)},
      {"2023/02/29 12:00:00", std::nullopt},
      {"2024/01/02 24:00:00", std::nullopt},
      {"2024/01/02 23:60:00", std::nullopt},
      {"2024/01/02 23:00:60", std::nullopt},
      {"2024/13/02 03:04:05", std::nullopt},
      {"2024/00/02 03:04:05", std::nullopt},
      {"2024/01/32 03:04:05", std::nullopt},
      {"0000/01/01 00:00:00", std::nullopt},
      {" 2024/01/02 03:04:05", std::nullopt},
      {"2024/01/02 03:04:05 ", std::nullopt},
      {"2024/01/0203:04:05", std::nullopt},
      {"24/01/02 03:04:05", std::nullopt},
      {"02024/01/02 03:04:05", std::nullopt},
      {"2024/001/02 03:04:05", std::nullopt},
      {"2024-01-02 03:04:05", std::nullopt},
      {"2024/01/02 03:04", std::nullopt},
      {"MeasureTime", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trend::parse_measure_time(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(TrendCsvRead, UtcOffsetForms) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> micros;
  };
  // An offset is written in hours, and one hour is 3600000000 microseconds, more than 32 bits
  // hold, hence the LL.
  const std::int64_t hour = 3600LL * 1000000;
  // The text is a decimal number of hours: 5.8 is 5 hours and 0.8 * 60 = 48 minutes. Its size must
  // stay below 24, and the whole text must be the number, though blanks around it are allowed
  // here, unlike in a measure time. 1e400 is beyond the range of a double and is refused like inf.
  const std::vector<Case> cases = {
      {"9.0", 9 * hour},
      {"0.0", 0},
      {"-5", -5 * hour},
      {"5.8", 5 * hour + 48 * 60LL * 1000000},
      {"23.9", 23 * hour + 54 * 60LL * 1000000},
      {"-23.9", -(23 * hour + 54 * 60LL * 1000000)},
      {" 1.5 ", hour + hour / 2},
      {"+2", 2 * hour},
      {"1e1", 10 * hour},
      {".5", hour / 2},
      {"0.0000002", 720},    // 0.72 milliseconds
      {"0.0000000001", 0},   // 0.36 microseconds, rounded to the nearest
      {"0.00000000015", 1},  // 0.54 microseconds
      {"24.0", std::nullopt},
      {"-24.0", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"-infinity", std::nullopt},
      {"1e400", std::nullopt},
      {"9.0x", std::nullopt},
      {"", std::nullopt},
      {"UTC_Offset", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trend::parse_utc_offset(c.text), c.micros) << '"' << c.text << '"';
  }
}

TEST(TrendCsvRead, RowAcceptanceAndUtcTime) {
  struct Case {
    std::vector<std::string> record;
    std::optional<UtcMicros> utc;
  };
  const UtcMicros s = 1000000;
  // UTC is the local time minus the offset: 03:04:05 at 9.0 is 18:04:05 on the day before, and at
  // -1.5 it is 04:34:05. The tiny offset rounds to one microsecond, hence the - 1. A record needs
  // its first three fields; further ones do not matter. The year limit applies after the
  // subtraction, so 23:00:00 on the last day of 9999 fails with -1.0 and passes with 1.0.
  const std::vector<Case> cases = {
      {{"P", "2024/01/02 03:04:05", "9.0"}, secs(2024, 1, 1, 18, 4, 5) * s},
      {{"P", "2024/01/02 03:04:05", "0.0", "x", "y"}, secs(2024, 1, 2, 3, 4, 5) * s},
      {{"P", "2024/01/02 03:04:05", "-1.5"}, secs(2024, 1, 2, 4, 34, 5) * s},
      {{"P", "2024/01/02 03:04:05", "0.00000000015"}, secs(2024, 1, 2, 3, 4, 5) * s - 1},
      {{"P", "2024/01/02 03:04:05"}, std::nullopt},
      {{"2024/01/02 03:04:05"}, std::nullopt},
      {{}, std::nullopt},
      {{"P", "2024/01/02 03:04:05", "x"}, std::nullopt},
      {{"Tag", "MeasureTime", "UTC_Offset"}, std::nullopt},
      // the UTC time must stay within the years 1 to 9999
      {{"P", "0001/01/01 00:00:00", "1.0"}, std::nullopt},
      {{"P", "0001/01/01 00:00:00", "-1.0"}, secs(1, 1, 1, 1, 0, 0) * s},
      {{"P", "9999/12/31 23:00:00", "-1.0"}, std::nullopt},
      {{"P", "9999/12/31 23:00:00", "1.0"}, secs(9999, 12, 31, 22, 0, 0) * s},
  };
  for (const auto& c : cases) {
    // The brackets make blanks and empty fields visible in a failure message.
    std::string shown;
    for (const auto& f : c.record) shown += "[" + f + "]";
    EXPECT_EQ(trend::measurement_time(c.record), c.utc) << shown;
  }
}

TEST(TrendCsvRead, FileKeepsMeasurementRowsInFileOrder) {
  TempDir dir;
  // Mixes CR LF and LF line ends, a repeated header, blank lines and rows out of time order, two
  // of them equal.
  const std::string text =
      "\xEF\xBB\xBFTag,MeasureTime,UTC_Offset,A\r\n"
      "P,2024/01/03 00:00:00,0.0,1\r\n"
      "\r\n"
      "Tag,MeasureTime,UTC_Offset,A\n"
      "P,2024/01/01 00:00:00,0.0,2 \n"
      "P,2024/01/03 00:00:00,0.0,1\n"
      "  \t\n"
      "P,2024/01/02 00:00:00,9.0,\"x,y\"\n";
  write_bytes(dir / "P.csv", text);
  trend::TrendRows rows = trend::read_csv(dir / "P.csv");
  using Row = std::vector<std::string>;
  // Equal rows both stay and nothing is sorted. The blank after 2 belongs to its field, while the
  // quotes around x,y are taken off.
  const std::vector<Row> expected_data = {
      {"P", "2024/01/03 00:00:00", "0.0", "1"},
      {"P", "2024/01/01 00:00:00", "0.0", "2 "},
      {"P", "2024/01/03 00:00:00", "0.0", "1"},
      {"P", "2024/01/02 00:00:00", "9.0", "x,y"},
  };
  EXPECT_EQ(rows.data, expected_data);
  const UtcMicros s = 1000000;
  // meas_ts runs parallel to data, one time for each row. The last row has the offset 9.0, so
  // midnight of January 2 becomes 15:00:00 on January 1.
  EXPECT_EQ(rows.meas_ts, (std::vector<UtcMicros>{secs(2024, 1, 3, 0, 0, 0) * s, secs(2024, 1, 1, 0, 0, 0) * s,
                                                  secs(2024, 1, 3, 0, 0, 0) * s, secs(2024, 1, 1, 15, 0, 0) * s}));
  // The width is the number of header columns; the skipped header and blank lines do not count as
  // unreadable.
  EXPECT_EQ(rows.width, 4u);
  EXPECT_EQ(rows.unreadable.count, 0u);
}

// Each line is read by itself: what cannot be read as one row of the
// header's width is counted and named, never joined to the next line.
TEST(TrendCsvRead, LinesThatAreNoRowOfTheHeadersWidth) {
  struct Case {
    const char* label;
    std::string text;
    std::size_t rows;                     // rows read
    std::vector<std::uint64_t> unreadable;  // their line numbers
  };
  const std::string head = "\xEF\xBB\xBFTag,MeasureTime,UTC_Offset,Ident,FileName\n";
  const std::string good = "P,2024/01/02 00:00:00,9.0,DEV,f.trm\n";
  const std::vector<Case> cases = {
      {"rows of the header's width", head + good + good, 2, {}},
      {"a comma in the tag shifts the time", head + "Pump 3, DE,2024/01/02 00:00:00,9.0,DEV,f.trm\n" + good, 1, {2}},
      {"a comma in the Ident adds a field", head + "P,2024/01/02 00:00:00,9.0,Pump, north,f.trm\n" + good, 1, {2}},
      {"quoted fields are one field each", head + "\"Pump 3, DE\",2024/01/02 00:00:00,9.0,\"\"\"Pump, north\"\"\",f.trm\n",
       1, {}},
      {"an open quote ends with its line", head + "P,2024/01/02 00:00:00,9.0,\"Pump, north,f.trm\n" + good + good, 2, {2}},
      {"a quoted line end does not join lines", head + "P,2024/01/02 00:00:00,9.0,\"a\nb\",f.trm\n" + good, 1, {2, 3}},
      {"LF, VT and U+2028 inside an Ident",
       head + "P,2024/01/02 00:00:00,9.0,D\nX,f.trm\n" + "P,2024/01/02 00:00:00,9.0,D\vX,f.trm\n" +
           "P,2024/01/02 00:00:00,9.0,D\xE2\x80\xA8X,f.trm\n",
       0, {2, 3, 4, 5, 6, 7}},
      {"fewer fields", head + "P,2024/01/02 00:00:00,9.0\n", 0, {2}},
      {"a bad time", head + "P,2024/13/02 00:00:00,9.0,DEV,f.trm\n", 0, {2}},
      {"other text", head + "junk line\n" + good, 1, {2}},
      {"blank lines and header lines carry nothing", head + "\n \t\n" + head.substr(3) + good, 1, {}},
      {"without a header line: three fields or more", "P,2024/01/02 00:00:00,9.0\nP,2024/01/02 00:00:00,9.0,x,y\nP,x\n",
       2, {3}},
      {"CR LF is one line end", head + "P,2024/01/02 00:00:00,9.0,DEV,f.trm\r\n\r\nx\r\n", 1, {4}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    write_bytes(dir / "P.csv", c.text);
    // The second argument turns on the width rule: a line then counts as a row only if it has as
    // many fields as the header.
    const trend::TrendRows rows = trend::read_csv(dir / "P.csv", true);
    EXPECT_EQ(rows.data.size(), c.rows) << c.label;
    EXPECT_EQ(rows.unreadable.count, c.unreadable.size()) << c.label;
    EXPECT_EQ(rows.unreadable.first, c.unreadable) << c.label;
    // Without a header line the width is 0 and rows of different lengths are allowed, here 3 and 5
    // fields, so each row is then compared with itself.
    for (const auto& row : rows.data) EXPECT_EQ(row.size(), rows.width ? rows.width : row.size()) << c.label;
  }
  // Read without the width rule, a row whose texts added fields is a row.
  write_bytes(dir / "P.csv", head + "P,2024/01/02 00:00:00,9.0,Pump, north,f.trm\n" + good + "junk\n");
  const trend::TrendRows lenient = trend::read_csv(dir / "P.csv");
  EXPECT_EQ(lenient.data.size(), 2u);
  EXPECT_EQ(lenient.data[0].size(), 6u);
  EXPECT_EQ(lenient.unreadable.first, (std::vector<std::uint64_t>{4}));
  // Only the first lines are named; all are counted.
  std::string many = head;
  for (int i = 0; i < 25; ++i) many += "junk\n";
  write_bytes(dir / "P.csv", many);
  const trend::TrendRows rows = trend::read_csv(dir / "P.csv");
  EXPECT_EQ(rows.unreadable.count, 25u);
  EXPECT_EQ(rows.unreadable.first, (std::vector<std::uint64_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST(TrendCsvRead, ByteOrderMarkOnlyAtTheStartIsSkipped) {
  TempDir dir;
  const std::string row = "P,2024/01/02 03:04:05,0.0\n";
  write_bytes(dir / "with.csv", "\xEF\xBB\xBF" + row);
  write_bytes(dir / "without.csv", row);
  // A mark inside the text is an ordinary character of the tag field.
  write_bytes(dir / "inner.csv", row + "\xEF\xBB\xBF" + row);
  // A mark left in place would show up in the first tag and make the two results differ.
  EXPECT_EQ(trend::read_csv(dir / "with.csv").data, trend::read_csv(dir / "without.csv").data);
  auto inner = trend::read_csv(dir / "inner.csv");
  ASSERT_EQ(inner.data.size(), 2u);
  EXPECT_EQ(inner.data[1][0], "\xEF\xBB\xBFP");
  // An empty file has no rows.
  write_bytes(dir / "empty.csv", "");
  EXPECT_TRUE(trend::read_csv(dir / "empty.csv").data.empty());
}

TEST(TrendCsvRead, FailuresNameTheFile) {
  TempDir dir;
  write_bytes(dir / "latin1.csv",
              "P,2024/01/02 03:04:05,0.0,M\xFC"
              "ller\n");
  // The bytes C0 AF are an overlong form of a slash, which UTF-8 forbids although the bit pattern
  // could be decoded.
  write_bytes(dir / "overlong.csv", "P,2024/01/02 03:04:05,0.0,\xC0\xAF\n");
  // The length 30 has to be given, since a string built from the bare literal would end at the NUL
  // byte. It must be corrected whenever the text changes.
  write_bytes(dir / "nul_byte.csv", std::string("P,2024/01/02 03:04:05,0.0,a\0b\n", 30));
  for (const char* name : {"latin1.csv", "overlong.csv", "nul_byte.csv"}) {
    try {
      trend::read_csv(dir / name);
      // ADD_FAILURE does not leave the test as FAIL would, so the other files are still tried.
      ADD_FAILURE() << name << " was read";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(std::string(e.what()), HasSubstr(name)) << e.what();
    }
  }
  EXPECT_THROW(trend::read_csv(dir / "missing.csv"), util::IoError);
}

TEST(TrendCsvRead, UtcFormat) {
  const UtcMicros s = 1000000;
  // The fraction is cut off, not rounded: 0.999999 seconds past 18:04:05 still shows 05.
  EXPECT_EQ(trend::utc_fmt(secs(2024, 1, 1, 18, 4, 5) * s + 999999), "2024-01-01 18:04:05");
  // The cut must go downwards for times before 1970 as well. For a negative count, a division that
  // rounds towards zero would show the next second.
  EXPECT_EQ(trend::utc_fmt(secs(1969, 12, 31, 23, 59, 59) * s + 500000), "1969-12-31 23:59:59");
  // The two limits are the first and the last second that fit a four-digit year from 1 to 9999.
  EXPECT_EQ(trend::utc_fmt(trend::MIN_UTC), "0001-01-01 00:00:00");
  EXPECT_EQ(trend::utc_fmt(trend::MAX_UTC), "9999-12-31 23:59:59");
}

}  // namespace
