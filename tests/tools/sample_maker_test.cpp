/*
 * Checks the sample files that the tools library builds in memory, then the program that writes
 * them to disk. The layout tests fill a SampleShape and compare the resulting bytes at fixed
 * offsets or as text. The last test runs the built binary in a temporary folder and reads back
 * what it wrote.
 */
#include "tools/sample_maker.hpp"

#include <algorithm>
#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace std::string_literals;

#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace {

using testing::HasSubstr;
using testing::Not;

using testing_support::TempDir;

double double_at(const std::string& bytes, std::size_t offset) {
  std::uint64_t bits = 0;
  // Starts at the highest address because the stored doubles are little-endian. The cast to
  // unsigned char keeps bytes from 0x80 up from being sign-extended over the bits gathered so far.
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>(bytes[offset + i]);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

TEST(SampleMaker, BinaryLayoutPlacesFieldsAndSamples) {
  tools::SampleShape shape;
  shape.ident = "ABCDEFGHIJKLMN";  // longer than the 10-byte field
  shape.file_name = "20240501120456.trm";
  shape.n_samples = 3;
  shape.set("Vdd3V3", 3.25);
  shape.set("ODR", 3200.0);
  shape.set("Dev_Tmp", -4.5);
  std::string b = tools::trm_bytes(shape);
  // A 512-byte header, then 12 bytes for three samples, so 4 bytes each.
  ASSERT_EQ(b.size(), 512u + 12u);
  EXPECT_EQ(b.substr(0, 10), "ABCDEFGHIJ");
  // The name has 18 characters and its terminating NUL fills the 19th byte; the s suffix makes the
  // literal count that NUL.
  EXPECT_EQ(b.substr(10, 19), "20240501120456.trm\0"s);
  EXPECT_EQ(double_at(b, 64), 3.25);             // index 0
  EXPECT_EQ(double_at(b, 64 + 8 * 41), 3200.0);  // ODR
  EXPECT_EQ(double_at(b, 64 + 8 * 50), -4.5);    // Dev_Tmp
  // Bytes 31 to 63, up to the first double at 64, must be zero.
  EXPECT_EQ(b.substr(31, 33), std::string(33, '\0'));
}

TEST(SampleMaker, TextLayoutHasSummaryThenSamples) {
  tools::SampleShape shape;
  shape.ident = "dev 1";
  shape.file_name = "20240501120456.csv";
  shape.n_samples = 2;
  shape.bom = true;
  shape.line_end = "\n";
  shape.set("ODR", 12.5);
  std::string t = tools::text_csv_bytes(shape);
  // rfind with position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(t.rfind("\xEF\xBB\xBFIdent,dev 1\nFileName,20240501120456.csv\nODR,12.5\nN_Samples,2\n", 0), 0u);
  auto end = t.find("END_Summary\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_THAT(t, HasSubstr("Act_ms,2000\n"));
  EXPECT_THAT(t, HasSubstr("AP_RSSI,-58\n"));
  EXPECT_THAT(t, Not(HasSubstr("AccAveT")));  // not a source key
  EXPECT_THAT(t, Not(HasSubstr("IIR_K1")));
  // three lines after the summary: column names and the two samples
  std::string rest = t.substr(end + 12);
  // "END_Summary\n" is 12 characters long, so rest begins right after it.
  EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 3);
}

TEST(SampleMaker, StampsParseAndStep) {
  util::CivilTime t = tools::parse_time_stamp("20241231235930");
  // 23:59:30 plus 45 seconds is 00:00:15 of the next day, which carries through day, month and
  // year.
  EXPECT_EQ(tools::time_stamp(tools::add_seconds(t, 45)), "20250101000015");
  // In turn: 13 digits, a letter as last character, month 13 and 30 February.
  for (const char* bad : {"2024123123593", "2024123123593x", "20241301000000", "20240230000000"})
    EXPECT_THROW(tools::parse_time_stamp(bad), std::invalid_argument) << bad;
}

TEST(SampleMaker, ProgramWritesSeriesAndRejectsBadValues) {
  TempDir dir;
  auto ok = util::run_process(
      TRM_SAMPLE_MAKER_BIN, {"--kind", "csv", "--dir", dir.path().string(), "--time", "20240501120000", "--count", "3",
                             "--step", "60", "--value", "ODR=400", "--lf"});
  ASSERT_EQ(ok.status, 0) << ok.err;
  for (const char* name : {"20240501120000.csv", "20240501120100.csv", "20240501120200.csv"}) {
    std::string text = testing_support::read_bytes(dir / name);
    EXPECT_THAT(text, HasSubstr(std::string("FileName,") + name + "\n")) << name;
    EXPECT_THAT(text, HasSubstr("ODR,400\n"));
  }
  // An unknown key, a value that is no number and a short time stamp must each fail before the
  // output file appears.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--out", (dir / "x.trm").string(), "--time", "20240501120000", "--value", "Nope=1"},
        {"--out", (dir / "x.trm").string(), "--time", "20240501120000", "--value", "ODR=abc"},
        {"--out", (dir / "x.trm").string(), "--time", "2024"}}) {
    auto r = util::run_process(TRM_SAMPLE_MAKER_BIN, args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "x.trm"));
  }
}

}  // namespace
