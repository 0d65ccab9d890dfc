/*
 * Checks how a measurement file, binary .trm or text .csv, becomes an ordered record of typed
 * values plus a measurement time. The helpers trm_file and csv_summary build a valid file in which
 * a case changes a few fields, the fixture writes it into a tag folder, and value_of picks single
 * results out of the record. The two formats share keys but follow different conversion rules, so
 * each has its own tables. Time stamps are read as local time, which is why tests pin the time
 * zone before parsing. The remaining tests cover path splitting and compare the fast rounding with
 * an exact one.
 */
#include "picker/data_parser.hpp"

#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixtures.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"
#include "util/number_text.hpp"

namespace {

using testing::HasSubstr;

using picker::data_parser;
using picker::ReaderError;
using picker_test::csv_summary;
using picker_test::ScopedTz;
using picker_test::trm_file;
using picker_test::value_of;
using testing_support::TempDir;
using testing_support::write_bytes;

// Puts files into a folder called pump1, since the folder's name becomes the Tag of the record.
// With the zone pinned to UTC the expected times can be read straight off the stamp:
// 20240501030456 is 03:04:56Z.
class DataParser : public ::testing::Test {
 protected:
  ScopedTz utc_{"UTC"};
  TempDir dir_;
  // Writing under a name used before replaces that file, so loops can reuse one name for their
  // cases.
  std::string put(const std::string& name, const std::string& bytes) {
    auto path = dir_ / "pump1" / name;
    write_bytes(path, bytes);
    return path.string();
  }
};

TEST_F(DataParser, BinaryRecordHasAllKeysInOrderWithTypes) {
  // The white space around DEV7 has to be trimmed from Ident. The 40 bytes of samples at 4 bytes
  // each give the N_Samples of 10 checked below.
  auto parsed = data_parser(put("x.trm", trm_file("  DEV7\t", "20240501030456.trm", {}, 40)));
  // A fatal check, so the loop below does not index past the end of a record that is too short.
  ASSERT_EQ(parsed.record.size(), trend::RESKEYS.size());
  for (std::size_t i = 0; i < trend::RESDICT.size(); ++i) {
    EXPECT_EQ(parsed.record[i].first, trend::RESDICT[i].first);
    // The type listed for a key is compared with the index of the variant alternative, so the
    // order of those types and the order of the alternatives in trend::Value have to agree.
    EXPECT_EQ(parsed.record[i].second.index(), static_cast<std::size_t>(trend::RESDICT[i].second))
        << trend::RESDICT[i].first;
  }
  EXPECT_EQ(value_of<std::string>(parsed.record, "Tag"), "pump1");
  EXPECT_EQ(value_of<std::string>(parsed.record, "Ident"), "DEV7");
  EXPECT_EQ(value_of<std::string>(parsed.record, "FileName"), "20240501030456.trm");
  EXPECT_EQ(value_of<std::string>(parsed.record, "MeasureTime"), "2024-05-01T03:04:56Z");
  // The same instant as the MeasureTime text, in seconds since 1970.
  EXPECT_EQ(parsed.measure_time, 1714532696);
  EXPECT_EQ(value_of<std::int64_t>(parsed.record, "N_Samples"), 10);
  // every double at 1.0: combined peaks cancel, whole numbers truncate to 1
  EXPECT_EQ(value_of<double>(parsed.record, "HAccPkX"), 0.0);
  EXPECT_EQ(value_of<std::int64_t>(parsed.record, "ODR"), 1);
  // The stored 1.0 is scaled down to thousandths, and 0.001 rounds to 0.
  EXPECT_EQ(value_of<std::int64_t>(parsed.record, "Act_ms"), 0);
}

// The header takes 512 bytes and each sample 4, with an incomplete last sample dropped: 515 gives
// 0, 516 gives (516 - 512) / 4 = 1, and 4512 gives 1000. One byte short of a header is a
// ReaderError, not an empty measurement.
TEST_F(DataParser, BinaryLengthGivesSampleCountOrFailure) {
  struct Case {
    std::size_t length;
    std::optional<std::int64_t> samples;
  } cases[] = {{511, std::nullopt}, {512, 0}, {513, 0}, {515, 0}, {516, 1}, {512 + 4000, 1000}};
  for (const auto& c : cases) {
    std::string bytes = trm_file("D", "20240501030456", {});
    // Cuts the file or extends it with filler to the exact length of the case.
    bytes.resize(c.length, '\x5a');
    std::string path = put("20240501030456.trm", bytes);
    // Opened by the caller, with the size its open looked up: the same.
    util::File opened = util::open_file(path, util::OpenMode::read_regular);
    if (!c.samples) {
      EXPECT_THROW(data_parser(path), ReaderError) << c.length;
      EXPECT_THROW(data_parser(opened, c.length, path), ReaderError) << c.length;
    } else {
      EXPECT_EQ(value_of<std::int64_t>(data_parser(path).record, "N_Samples"), *c.samples) << c.length;
      EXPECT_EQ(value_of<std::int64_t>(data_parser(opened, c.length, path).record, "N_Samples"), *c.samples)
          << c.length;
    }
  }
}

// Binary values lose their fraction toward zero, so -12.9 becomes -12. Act_ms is truncated first,
// then divided by 1000 and rounded with ties to even: 500 is 0.5 and gives 0, 1500 is 1.5 and
// gives 2, and 2500.9 becomes 2500, thus 2.5 and again 2. Without the truncation the last one
// would give 3.
TEST_F(DataParser, BinaryWholeNumbersTruncateAndActMsScales) {
  struct Case {
    const char* key;
    double stored;
    std::int64_t expected;
  } cases[] = {
      {"RAccPkXN", -12.9, -12}, {"RAccPkXP", 12.9, 12}, {"ODR", 1600.99, 1600}, {"AP_RSSI", -58.7, -58},
      {"Act_ms", 500.0, 0},     {"Act_ms", 499.9, 0},   {"Act_ms", 999.0, 1},   {"Act_ms", 1500.0, 2},
      {"Act_ms", 2500.9, 2},    {"Act_ms", 3600.0, 4},
  };
  for (const auto& c : cases) {
    auto parsed = data_parser(put("a.trm", trm_file("D", "20240501030456", {{c.key, c.stored}})));
    EXPECT_EQ(value_of<std::int64_t>(parsed.record, c.key), c.expected) << c.key << " " << c.stored;
  }
  // None of these fits a 64-bit whole number, and converting such a double directly would be
  // undefined behaviour, so the reader has to refuse it first.
  for (double bad : {double(NAN), double(INFINITY), 1e300})
    EXPECT_THROW(data_parser(put("a.trm", trm_file("D", "20240501030456", {{"ODR", bad}}))), ReaderError) << bad;
  // a double that the record takes must be finite
  for (const auto& [key, value] : std::map<std::string, double>{{"Dev_Tmp", NAN}, {"VelRmsX", INFINITY}})
    try {
      data_parser(put("a.trm", trm_file("D", "20240501030456", {{key, value}})));
      // Not fatal, so the remaining keys are still tried after a failure.
      ADD_FAILURE() << key;
    } catch (const ReaderError& e) {
      EXPECT_THAT(std::string(e.what()), HasSubstr("value of " + key + " is not a finite number")) << e.what();
    }
  // an unread double may hold anything
  EXPECT_NO_THROW(data_parser(put("a.trm", trm_file("D", "20240501030456", {{"IIR_K1", NAN}}))));
}

// A combined peak is half the difference of its positive and negative parts: (1.5 - -0.5) / 2 =
// 1.0 and (3.0 - 1.0) / 2 = 1.0. Dev_Tmp keeps one decimal and the other values here keep three.
// Rounding works on the stored double: 36.25 is exact, so the tie goes to the even 36.2, while
// 2.0005 has no exact binary form and gives 2.001 instead of the even 2.000.
TEST_F(DataParser, RoundingAndCombination) {
  struct Case {
    std::map<std::string, double> stored;
    const char* key;
    double expected;
  } cases[] = {
      {{{"HAccPkXP", 1.5}, {"HAccPkXN", -0.5}}, "HAccPkX", 1.0},
      {{{"VelPkZP", 3.0}, {"VelPkZN", 1.0}}, "VelPkZ", 1.0},
      {{{"Dev_Tmp", 36.25}}, "Dev_Tmp", 36.2},
      {{{"Dev_Tmp", 36.35}}, "Dev_Tmp", 36.4},
      {{{"Vdd3V3", 1.0005}}, "Vdd3V3", 1.0},
      {{{"Vdd3V3", 2.0005}}, "Vdd3V3", 2.001},
      {{{"HAccRmsX", -0.0005}}, "HAccRmsX", -0.001},
      {{{"RAccAveY", 0.12345}}, "RAccAveY", 0.123},
      {{{"VelRms3D", 7.77777}}, "VelRms3D", 7.778},
  };
  for (const auto& c : cases) {
    auto parsed = data_parser(put("r.trm", trm_file("D", "20240501030456", c.stored)));
    EXPECT_EQ(value_of<double>(parsed.record, c.key), c.expected) << c.key;
  }
  auto parsed = data_parser(put("r.trm", trm_file("D", "20240501030456", {{"HAccRmsY", -0.0004}})));
  double z = value_of<double>(parsed.record, "HAccRmsY");
  EXPECT_EQ(z, 0.0);
  // -0.0 compares equal to 0.0, so the sign kept by rounding -0.0004 needs a check of its own.
  EXPECT_TRUE(std::signbit(z));
}

// Text follows other rules than binary: whole numbers are rounded with ties to even instead of
// truncated, and Act_ms is taken unscaled. An empty override leaves that key's line out, and the
// second argument of csv_summary goes in front, so in "later wins" 400 is read first and 1
// replaces it. Combined peaks add up instead: two HAccPkYP lines of 1.5 add half each, which gives
// 1.5.
TEST_F(DataParser, TextConversionsAndSectionRules) {
  struct Case {
    const char* what;
    std::string text;
    const char* key;
    // Two variants are equal only if they hold the same alternative, so whole numbers are spelled
    // as std::int64_t and this comparison checks the type too.
    trend::Value expected;
  } cases[] = {
      {"tie to even down", csv_summary({{"ODR", "12.5"}}), "ODR", std::int64_t{12}},
      {"tie to even up", csv_summary({{"ODR", "13.5"}}), "ODR", std::int64_t{14}},
      {"rounded not truncated", csv_summary({{"RAccPkXN", "-12.9"}}), "RAccPkXN", std::int64_t{-13}},
      {"Act_ms unscaled", csv_summary({{"Act_ms", "500"}}), "Act_ms", std::int64_t{500}},
      {"exponent", csv_summary({{"Vdd3V3", "3.3e0"}}), "Vdd3V3", 3.3},
      {"combined", csv_summary({{"HAccPkXP", "1.5"}, {"HAccPkXN", "-0.5"}}), "HAccPkX", 1.0},
      {"combined absent", csv_summary({{"HAccPkXP", ""}, {"HAccPkXN", ""}}), "HAccPkX", 0.0},
      {"combined twice", csv_summary({{"HAccPkYN", ""}, {"HAccPkYP", "1.5"}}, "HAccPkYP,1.5\n"), "HAccPkY", 1.5},
      {"later wins", csv_summary({}, "ODR,400\n"), "ODR", std::int64_t{1}},
      {"space after comma kept", csv_summary({{"Ident", " dev 1"}}), "Ident", std::string(" dev 1")},
      {"extra fields ignored", csv_summary({{"Ident", "a,b,c"}}), "Ident", std::string("a")},
      {"bom dropped", "\xEF\xBB\xBF" + csv_summary({{"Ident", "X"}}), "Ident", std::string("X")},
      {"stored FileName kept whole", csv_summary({{"FileName", "20240501030456.a.b"}}), "FileName",
       std::string("20240501030456.a.b")},
      {"own name without FileName line", csv_summary({}), "FileName", std::string("20240501030456")},
      {"lines after END ignored", csv_summary({}) + "ODR,99\n", "ODR", std::int64_t{1}},
      {"CR line ends, white space", "Ident,Q\r  ODR,7  \r" + csv_summary({{"ODR", ""}, {"Ident", ""}}), "ODR",
       std::int64_t{7}},
  };
  for (const auto& c : cases) {
    // The file's own name is a valid stamp because it stands in for FileName when the text has no
    // such line.
    auto parsed = data_parser(put("20240501030456.csv", c.text));
    const trend::Value* v = picker_test::find_value(parsed.record, c.key);
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(v, nullptr) << c.what;
    EXPECT_EQ(*v, c.expected) << c.what;
  }
  // "ODR ,5" is no ODR line: the earlier value stays
  auto parsed = data_parser(put("20240501030456.csv", "ODR,3\nODR ,5\n" + csv_summary({{"ODR", ""}})));
  EXPECT_EQ(value_of<std::int64_t>(parsed.record, "ODR"), 3);
  parsed = data_parser(put("20240501030456.csv", csv_summary({{"N_Samples", "77"}})));
  // A count given in the text is taken over as it stands.
  EXPECT_EQ(value_of<std::int64_t>(parsed.record, "N_Samples"), 77);
  EXPECT_EQ(parsed.measure_time, 1714532696);
}

// Each message must name the offending key, line or file name, as that is what a user has to find
// in the file. When two required keys are missing, one is named: Dev_Tmp before Vdd3V3, and ODR
// before AP_RSSI. The stamp must be 14 digits forming a real date, so month 13 and a trailing
// letter both fail, whether it comes from the FileName line or from the file's own name.
TEST_F(DataParser, TextFailuresNameTheProblem) {
  struct Case {
    std::string text;
    std::string file;
    const char* message_part;
  } cases[] = {
      {csv_summary({{"ODR", "abc"}}), "20240501030456.csv", "ODR"},
      // The text as written, not the infinity it reads as.
      {csv_summary({{"ODR", "1e400"}}), "20240501030456.csv", "value of ODR is not a usable whole number (\"1e400\")"},
      {csv_summary({{"AP_RSSI", "-1e19"}}), "20240501030456.csv", "AP_RSSI is not a usable whole number (\"-1e19\")"},
      {"ODR\n" + csv_summary({}), "20240501030456.csv", "ODR"},
      {"Ident\n" + csv_summary({}), "20240501030456.csv", "Ident"},
      {csv_summary({{"ODR", "nan"}}), "20240501030456.csv", "ODR"},
      // No JSON or CSV reader takes NaN or an infinity for a number.
      {csv_summary({{"Vdd3V3", "1e999"}}), "20240501030456.csv", "value of Vdd3V3 is not a finite number (\"1e999\")"},
      {csv_summary({{"Dev_Tmp", "NaN"}}), "20240501030456.csv", "value of Dev_Tmp is not a finite number (\"NaN\")"},
      {csv_summary({{"VelRmsX", "-inf"}}), "20240501030456.csv", "value of VelRmsX is not a finite number (\"-inf\")"},
      // A line is kept up to 4096 bytes before its second comma, however long the file.
      {csv_summary({}, "Ident," + std::string(4100, 'x') + "\n"), "20240501030456.csv",
       "line 1 is longer than 4096 bytes up to its second comma"},
      {csv_summary({}, "ODR,1\n" + std::string(70000, '\0')), "20240501030456.csv",
       "line 2 is longer than 4096 bytes"},
      {csv_summary({{"Dev_Tmp", ""}, {"Vdd3V3", ""}}), "20240501030456.csv", "Dev_Tmp"},
      {csv_summary({{"Vdd3V3", ""}}), "20240501030456.csv", "Vdd3V3"},
      {csv_summary({{"ODR", ""}, {"AP_RSSI", ""}}), "20240501030456.csv", "ODR"},
      {csv_summary({{"Ident", ""}}), "20240501030456.csv", "Ident"},
      {csv_summary({{"AP_RSSI", ""}}), "20240501030456.csv", "AP_RSSI"},
      {csv_summary({}), "2024050103045.csv", "2024050103045"},
      {csv_summary({{"FileName", ".csv"}}), "20240501030456.csv", "file name \".csv\""},
      {csv_summary({{"FileName", "20241301030456"}}), "20240501030456.csv", "20241301030456"},
      {csv_summary({{"FileName", "2024050103045x"}}), "20240501030456.csv", "2024050103045x"},
  };
  for (const auto& c : cases) {
    std::string path = put(c.file, c.text);
    try {
      data_parser(path);
      // Reached when the text was accepted; the loop goes on with the next case.
      ADD_FAILURE() << "no failure for " << c.message_part;
    } catch (const ReaderError& e) {
      EXPECT_THAT(std::string(e.what()), HasSubstr(c.message_part)) << e.what();
    }
    std::filesystem::remove(path);
  }
}

TEST_F(DataParser, LongTextSummaryIsReadAcrossTheFirstChunk) {
  std::string filler;
  // Comes to about 160 kB of lines with an unknown key in front of the summary, so the values are
  // found only if reading goes on and lines split between two reads are joined again.
  for (int i = 0; i < 9000; ++i) filler += "Comment,line " + std::to_string(i) + "\n";
  std::string text = filler + csv_summary({{"ODR", "321"}});
  // Rows after the end of the summary, which must not affect the result.
  for (int i = 0; i < 20000; ++i) text += "1,2,3\n";
  auto parsed = data_parser(put("20240501030456.csv", text));
  EXPECT_EQ(value_of<std::int64_t>(parsed.record, "ODR"), 321);
}

TEST_F(DataParser, TextWithoutEndSummaryIsReadToItsEndLineByLine) {
  std::string summary = csv_summary({{"ODR", "5"}});
  // Cuts the text just before its end marker, so the reader has no place to stop and takes the
  // rows below for summary lines with the unknown key "1".
  std::string text = summary.substr(0, summary.find("END_Summary"));
  for (int i = 0; i < 50000; ++i) text += "1,2,3\r\n";
  // Past many reads: a later line still wins, a long line counts by its
  // first two fields, and the last line needs no line end.
  text += "ODR,77\r\n";
  // The 4096-byte limit covers a line up to its second comma, so the 300000 commas after the value
  // are allowed and must not end up in Ident.
  text += "Ident,late dev," + std::string(300000, ',') + "\n";
  // U+2028 and the spaces around the line are dropped, so the key is still recognised and the
  // value is -40.
  text += "\xE2\x80\xA8  AP_RSSI,-40  ";
  auto parsed = data_parser(put("20240501030456.csv", text));
  EXPECT_EQ(value_of<std::int64_t>(parsed.record, "ODR"), 77);
  EXPECT_EQ(value_of<std::string>(parsed.record, "Ident"), "late dev");
  EXPECT_EQ(value_of<std::int64_t>(parsed.record, "AP_RSSI"), -40);
  // A bad value far down is found as well.
  EXPECT_THROW(data_parser(put("20240501030457.csv", text + "\nDev_Tmp,warm\n1,2,3\n")), ReaderError);
}

TEST_F(DataParser, KindFollowsExtensionAndMissingFileIsNotFound) {
  // An extension in capitals selects the binary reader too, and a bare header counts as a valid
  // file with no samples.
  std::string path = put("20240501030456.TRM", trm_file("D", "20240501030456", {}));
  EXPECT_EQ(value_of<std::int64_t>(data_parser(path).record, "N_Samples"), 0);
  // A file opened by the caller is read by the kind its path's extension says.
  std::string text = put("20240501030458.csv", csv_summary({{"ODR", "25600"}}));
  util::File opened = util::open_file(text, util::OpenMode::read_regular);
  const picker::ParsedFile from_open = data_parser(opened, util::size_of(opened), text);
  EXPECT_EQ(value_of<std::int64_t>(from_open.record, "ODR"), 25600);
  // Both ways of calling the reader must give identical records, in order and in types.
  EXPECT_EQ(from_open.record, data_parser(text).record);
  try {
    data_parser((dir_ / "pump1" / "gone.trm").string());
    ADD_FAILURE() << "no failure";
  } catch (const util::IoError& e) {
    // The system's error number is passed on, so a caller can tell a vanished file from one that
    // can't be read.
    EXPECT_EQ(e.error_number(), ENOENT);
  }
  std::string locked = put("20240501030457.csv", csv_summary({}));
  ::chmod(locked.c_str(), 0);
  // Root may read a file whatever its mode, so the permission check would not hold there and is
  // skipped.
  if (::geteuid() != 0) {
    EXPECT_THROW(data_parser(locked), util::IoError);
  }
}

// A wall-clock time that the spring change skips takes the offset in force before it: 02:30 in
// Berlin at +1 is 01:30Z, which is later than the 01:00Z of 03:00. An hour that occurs twice in
// autumn means its first occurrence, so 02:30 at +2 is 00:30Z. The zone that shifts by 30 minutes
// rules out code that assumes whole hours.
TEST(MeasurementTime, LocalWallClockUnderTheRulesOfThatDate) {
  struct Case {
    const char* tz;
    const char* stamp;
    const char* utc;
  } cases[] = {
      {"Europe/Berlin", "20240115120000", "2024-01-15T11:00:00Z"},
      {"Europe/Berlin", "20240715120000", "2024-07-15T10:00:00Z"},
      {"Europe/Berlin", "20240331015959", "2024-03-31T00:59:59Z"},  // before the gap
      {"Europe/Berlin", "20240331023000", "2024-03-31T01:30:00Z"},  // in the gap: offset before
      {"Europe/Berlin", "20240331030000", "2024-03-31T01:00:00Z"},  // after the gap
      {"Europe/Berlin", "20241027023000", "2024-10-27T00:30:00Z"},  // fold: earlier occurrence
      {"Europe/Berlin", "20241027030000", "2024-10-27T02:00:00Z"},
      {"America/New_York", "20240310023000", "2024-03-10T07:30:00Z"},  // gap
      {"America/New_York", "20241103013000", "2024-11-03T05:30:00Z"},  // fold
      {"America/New_York", "20241103020000", "2024-11-03T07:00:00Z"},
      {"Australia/Lord_Howe", "20240407013000", "2024-04-06T14:30:00Z"},  // fold of 30 min, +11
      {"Australia/Lord_Howe", "20240407020000", "2024-04-06T15:30:00Z"},  // +10:30 after
      {"Australia/Lord_Howe", "20241006021500", "2024-10-05T15:45:00Z"},  // gap 02:00-02:30, +10:30
      {"Australia/Lord_Howe", "20241006023000", "2024-10-05T15:30:00Z"},  // +11 after
  };
  TempDir dir;
  for (const auto& c : cases) {
    // Set for one case at a time and before parsing, because the zone is looked up when the file
    // is read.
    ScopedTz tz(c.tz);
    auto path = dir / "t" / (std::string(c.stamp) + ".trm");
    write_bytes(path, trm_file("D", std::string(c.stamp) + ".trm", {}));
    EXPECT_EQ(value_of<std::string>(data_parser(path.string()).record, "MeasureTime"), c.utc) << c.tz << " " << c.stamp;
  }
}

// A caller that already knows the time of a stamp can pass it in and spare the conversion. It
// counts only if the whole stamp matches the one in the file's FileName; otherwise the result has
// to be the same as without it.
TEST_F(DataParser, AKnownStampGivesItsTimeOnlyToAFileNameWithExactlyThatStamp) {
  // The time given with the stamp is not the one the stamp reads as, so the
  // record shows which time the reader took.
  const std::int64_t given = 86400;  // 1970-01-02T00:00:00Z
  struct Case {
    const char* holds;  ///< the FileName in the file's header
    const char* known;  ///< the stamp whose time is given
    bool taken;
  } cases[] = {
      {"20240501030456", "20240501030456", true},
      {"20240501030456.trm", "20240501030456", true},  // the stamp ends at the first "."
      {"20240501030456", "20240501030457", false},
      {"20240501030456", "2024050103045", false},
      {"20240501030456", "", false},
      {"2024050103045", "20240501030456", false},  // a FileName's prefix is no match
  };
  for (const auto& c : cases) {
    const std::string path = put("20240501030456.trm", trm_file("D", c.holds, {}));
    util::File opened = util::open_file(path, util::OpenMode::read_regular);
    const picker::KnownStamp known{c.known, given};
    const std::string what = std::string(c.holds) + " / " + c.known;
    // A FileName with fewer than 14 digits is no stamp, and a known one does not make up for that:
    // the file is still refused.
    if (std::string_view(c.holds).size() < 14) {
      EXPECT_THROW(data_parser(opened, util::size_of(opened), path, trend::CURRENT_PLATFORM, &known), ReaderError)
          << what;
      continue;
    }
    const picker::ParsedFile parsed = data_parser(opened, util::size_of(opened), path, trend::CURRENT_PLATFORM, &known);
    if (c.taken) {
      EXPECT_EQ(parsed.measure_time, given) << what;
      EXPECT_EQ(value_of<std::string>(parsed.record, "MeasureTime"), "1970-01-02T00:00:00Z") << what;
    } else {
      // Compared with a parse that was given no stamp, so one that does not match leaves no trace
      // in the record.
      EXPECT_EQ(parsed.record, data_parser(path).record) << what;
      EXPECT_EQ(parsed.measure_time, 1714532696) << what;
    }
  }
}

// On Linux "/" alone separates, so a backslash stays part of the name: "data/x\pump" ends in
// "x\pump". On Windows both characters separate and the same text ends in "pump". Separators at
// the end are skipped first, again only those of the platform, which is why "data/a\" keeps its
// backslash on Linux.
TEST(LastComponent, IgnoresTrailingSeparatorsAndSplitsOnlyAtThePlatformsOwn) {
  struct Case {
    const char* folder;
    const char* on_linux;
    const char* on_windows;
  } cases[] = {
      {"data/pump1", "pump1", "pump1"},
      {"data/pump1/", "pump1", "pump1"},
      {"pump1", "pump1", "pump1"},
      {"data/x\\pump", "x\\pump", "pump"},
      {"data\\x\\pump\\", "data\\x\\pump\\", "pump"},
      {"C:\\site\\data/pump", "pump", "pump"},
      {"data/a\\", "a\\", "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(picker::last_component(c.folder, trend::LINUX_PLATFORM), c.on_linux) << c.folder;
    EXPECT_EQ(picker::last_component(c.folder, trend::WINDOWS_PLATFORM), c.on_windows) << c.folder;
  }
  TempDir dir;
  std::filesystem::create_directories(dir / "tagZ");
  // A final "." stands for the folder itself, so the answer is the folder's real name and not the
  // dot.
  EXPECT_EQ(picker::last_component((dir / "tagZ" / ".").string()), "tagZ");
}

TEST_F(DataParser, ABackslashIsPartOfANameOnLinux) {
  // The file "weird\name.trm" in the tag folder "x\pump".
  auto path = dir_ / "data" / "x\\pump" / "weird\\name.trm";
  write_bytes(path, trm_file("D", "20240501030456", {}));
  auto parsed = data_parser(path.string(), trend::LINUX_PLATFORM);
  EXPECT_EQ(value_of<std::string>(parsed.record, "Tag"), "x\\pump");
  // On Windows the same path text splits at each backslash.
  parsed = data_parser(path.string(), trend::WINDOWS_PLATFORM);
  // Split this way the file is "name.trm" and the part before it, "weird", becomes the folder and
  // so the Tag.
  EXPECT_EQ(value_of<std::string>(parsed.record, "Tag"), "weird");
  // The default FileName of a text file is its own name up to its first
  // ".": on Linux the backslash after that dot does not cut it short.
  auto text = dir_ / "data" / "pump" / "20240501030456.x\\y.csv";
  write_bytes(text, csv_summary({}));
  parsed = data_parser(text.string(), trend::LINUX_PLATFORM);
  EXPECT_EQ(value_of<std::string>(parsed.record, "Tag"), "pump");
  EXPECT_EQ(value_of<std::string>(parsed.record, "FileName"), "20240501030456");
  EXPECT_THROW(data_parser(text.string(), trend::WINDOWS_PLATFORM), ReaderError);  // own name "y"
}

}  // namespace

namespace {

// Compares the quick rounding with the exact one on 200000 generated values, since a shortcut is
// most likely to go wrong close to ties.
TEST(RoundTo, SameDoubleAsTheExactMethod) {
  // A fixed start value makes the series the same on each run, so a failure can be repeated. It
  // must not be zero: the shifts and exclusive-ors below would then yield zero forever.
  std::uint64_t state = 88172645463325252ull;
  auto next = [&] {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 200000; ++i) {
    int places = static_cast<int>(next() % 4);
    // Scales run from 1e-4 to 1e5 and the factor from -1 to 1, while the number of places runs
    // from 0 to 3.
    double scale = std::pow(10.0, static_cast<double>(next() % 10) - 4);
    double v = (static_cast<double>(next() % 2000001) - 1000000.0) / 1000000.0 * scale;
    // One value in three is rounded to four decimals and then moved by half a thousandth, up for
    // odd i and down for even, which puts many of them next to a tie at three places.
    if (i % 3 == 0) v = std::round(v * 1e4) / 1e4 + (i % 2 ? 5e-4 : -5e-4);  // near ties
    double fast = picker::round_to(v, places), exact = util::round_places(v, places);
    // Compares bit patterns because == would accept -0.0 for 0.0. The check is fatal, so the first
    // difference ends the loop instead of flooding the log.
    ASSERT_EQ(std::memcmp(&fast, &exact, sizeof fast), 0) << v << " " << places;
  }
}

}  // namespace
