// Rewriting trend CSV files.
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/temp_dir.hpp"
#include "trend_common/schema.hpp"
#include "trend_common/trend_csv.hpp"
#include "util/fs.hpp"

namespace {

using testing::HasSubstr;

using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;
using Rows = std::vector<std::vector<std::string>>;

const std::string HEADER = "Tag,MeasureTime,UTC_Offset,Ident,FileName";  // the first five column names

TEST(TrendCsvSave, HeaderFromTheRecordKeys) {
  const std::string header = trend::csv_header();
  EXPECT_EQ(header.substr(0, HEADER.size()), HEADER);
  EXPECT_EQ(header.substr(header.size() - 16), ",AP_RSSI,Dev_Tmp");
  std::size_t commas = 0;
  for (char c : header) commas += c == ',';
  EXPECT_EQ(commas + 1, trend::RESKEYS.size() + 1);
}

TEST(TrendCsvSave, RowsWrittenBareWithCrLf) {
  TempDir dir;
  const auto path = dir / "P.csv";
  write_bytes(path, "old content\n");
  const Rows rows = {
      {"P", "2024/01/02 03:04:05", "9.0", "x,y", "last "},
      {"P", "2024/01/01 00:00:00", "0.0", "\"q", "a\nb"},
      {"P", "2024/01/02 03:04:05", "9.0", "x,y", "last "},
  };
  trend::save_csv(path, rows);
  const std::string bom_header = "\xEF\xBB\xBF" + trend::csv_header() + "\r\n";
  EXPECT_EQ(read_bytes(path), bom_header +
                                  "P,2024/01/02 03:04:05,9.0,x,y,last \r\n"
                                  "P,2024/01/01 00:00:00,0.0,\"q,a\nb\r\n"
                                  "P,2024/01/02 03:04:05,9.0,x,y,last \r\n");
  trend::save_csv(path, {});
  EXPECT_EQ(read_bytes(path), bom_header);
}

TEST(TrendCsvSave, ReadThenSaveDropsEverythingButRows) {
  TempDir dir;
  const auto path = dir / "P.csv";
  write_bytes(path,
              "Tag,MeasureTime,Other\n"
              "P,2024/01/02 03:04:05,9.0,1 \r\n"
              "\n"
              "Tag,MeasureTime,UTC_Offset\n"
              "P,2024/01/01 00:00:00,0.0,\"x,y\"\n");
  trend::save_csv(path, trend::read_csv(path).data);
  EXPECT_EQ(read_bytes(path), "\xEF\xBB\xBF" + trend::csv_header() +
                                  "\r\n"
                                  "P,2024/01/02 03:04:05,9.0,1 \r\n"
                                  "P,2024/01/01 00:00:00,0.0,x,y\r\n");
  // The quoted field now reads back as two fields.
  EXPECT_EQ(trend::read_csv(path).data.back().size(), 5u);
}

TEST(TrendCsvSave, KeepsModeAndWritesThroughSymlinks) {
  TempDir dir;
  const auto target = dir / "store" / "P.csv";
  write_bytes(target, "x\n");
  ::chmod(target.c_str(), 0640);
  std::filesystem::create_directory(dir / "trend");
  std::filesystem::create_symlink(target, dir / "trend" / "P.csv");

  trend::save_csv(dir / "trend" / "P.csv", {{"P", "2024/01/02 03:04:05", "0.0"}});

  EXPECT_TRUE(std::filesystem::is_symlink(dir / "trend" / "P.csv"));
  EXPECT_THAT(read_bytes(target), HasSubstr("P,2024/01/02 03:04:05,0.0\r\n"));
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // No temporary file is left beside the target.
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir / "store")) entries += !e.path().empty();
  EXPECT_EQ(entries, 1u);
}

TEST(TrendCsvSave, FailedRewriteLeavesTheFile) {
  TempDir dir;
  // A folder in the way of the rename: the rewrite fails and changes nothing.
  const auto blocked = dir / "P.csv";
  std::filesystem::create_directories(blocked / "inside");
  EXPECT_THROW(trend::save_csv(blocked, {{"P", "2024/01/02 03:04:05", "0.0"}}), util::IoError);
  EXPECT_TRUE(std::filesystem::is_directory(blocked / "inside"));
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += !e.path().empty();
  EXPECT_EQ(entries, 1u);
  EXPECT_THROW(trend::save_csv(dir / "missing" / "P.csv", {}), util::IoError);
}

}  // namespace
