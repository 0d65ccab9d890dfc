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
#include "util/csv_split.hpp"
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
  // The last 16 characters are the last two column names, each with its leading comma.
  EXPECT_EQ(header.substr(header.size() - 16), ",AP_RSSI,Dev_Tmp");
  std::size_t commas = 0;
  for (char c : header) commas += c == ',';
  // There is one comma fewer than there are columns, so this asks for exactly one column more than
  // RESKEYS has entries.
  EXPECT_EQ(commas + 1, trend::RESKEYS.size() + 1);
}

TEST(TrendCsvSave, FieldsQuotedExactlyWhenTheyNeedIt) {
  struct Case {
    const char* label;
    std::string text;
    std::string written;
  };
  // Only a comma or a quote makes quotes necessary. Line ends are replaced first, so they alone
  // never do. The look-alikes share their leading bytes with U+0085 and U+2028, which shows that a
  // line end is matched by all its bytes. Some literals are split because a following letter such
  // as f or d would be read as part of the hex escape.
  const std::vector<Case> cases = {
      {"plain text keeps its bytes", "Pump 3 DE", "Pump 3 DE"},
      {"empty text", "", ""},
      {"blanks around stay bare", " a ", " a "},
      {"non-ASCII stays bare", "L\xC3\xBC""fter \xE2\x91\xA0", "L\xC3\xBC""fter \xE2\x91\xA0"},
      {"comma", "Pump 3, DE", "\"Pump 3, DE\""},
      {"leading quote", "\"Pump", "\"\"\"Pump\""},
      {"inner quote", "a\"b", "\"a\"\"b\""},
      {"quote and comma", "\"Pump, north\"", "\"\"\"Pump, north\"\"\""},
      {"LF becomes a blank", "Pump\nnorth", "Pump north"},
      {"CR LF: two blanks", "a\r\nb", "a  b"},
      {"every other line end becomes a blank",
       "a\vb\fc\x1C""d\x1D""e\x1E""f\xC2\x85g\xE2\x80\xA8h\xE2\x80\xA9i", "a b c d e f g h i"},
      {"line end and comma", "x,\ny", "\"x, y\""},
      {"look-alikes of line ends are text", "\xC2\xA0\xE2\x80\xA7", "\xC2\xA0\xE2\x80\xA7"},
  };
  for (const Case& c : cases) {
    // The text ahead of the field shows that append_csv_field adds to out and leaves what is there
    // alone. It also gives the record a second field, so that empty text can be checked.
    std::string out = "pre,";
    trend::append_csv_field(out, c.text);
    EXPECT_EQ(out, "pre," + c.written) << c.label;
    // Read back, the field is one field, and one line.
    const auto records = util::split_csv_records(out);
    ASSERT_EQ(records.size(), 1u) << c.label;
    ASSERT_EQ(records[0].size(), 2u) << c.label;
    std::string expected_text = c.text;
    for (const char* le : {"\r", "\n", "\v", "\f", "\x1C", "\x1D", "\x1E", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
      // Each line end becomes one blank as a whole, so the three bytes of U+2028 give one blank
      // and CR LF gives two. A blank holds no line end, so the search comes to an end.
      for (std::size_t at = expected_text.find(le); at != std::string::npos; at = expected_text.find(le))
        expected_text.replace(at, std::string(le).size(), " ");
    }
    EXPECT_EQ(records[0][1], expected_text) << c.label;
  }
}

TEST(TrendCsvSave, RowsWrittenWithCrLfAndQuotedWhereNeeded) {
  TempDir dir;
  const auto path = dir / "P.csv";
  write_bytes(path, "old content\n");
  const Rows rows = {
      {"P", "2024/01/02 03:04:05", "9.0", "x,y", "last "},
      {"P", "2024/01/01 00:00:00", "0.0", "\"q", "a\nb"},
      {"P", "2024/01/02 03:04:05", "9.0", "plain", "last "},
  };
  trend::save_csv(path, rows);
  const std::string bom_header = "\xEF\xBB\xBF" + trend::csv_header() + "\r\n";
  // The rows keep their given order although the second is the oldest. They have fewer fields than
  // the header and are written as they are, without padding.
  EXPECT_EQ(read_bytes(path), bom_header +
                                  "P,2024/01/02 03:04:05,9.0,\"x,y\",last \r\n"
                                  "P,2024/01/01 00:00:00,0.0,\"\"\"q\",a b\r\n"
                                  "P,2024/01/02 03:04:05,9.0,plain,last \r\n");
  // An empty list of rows still replaces the file, leaving the mark and the header line.
  trend::save_csv(path, {});
  EXPECT_EQ(read_bytes(path), bom_header);
}

TEST(TrendCsvSave, KeepsModeAndReplacesALinkItselfNeverItsTarget) {
  TempDir dir;
  const auto plain = dir / "trend" / "Q.csv";
  write_bytes(plain, "x\n");
  ::chmod(plain.c_str(), 0640);
  trend::save_csv(plain, {{"Q", "2024/01/02 03:04:05", "0.0"}});
  EXPECT_THAT(read_bytes(plain), HasSubstr("Q,2024/01/02 03:04:05,0.0\r\n"));
  struct stat st;
  ASSERT_EQ(::stat(plain.c_str(), &st), 0);
  // The mask removes the file type bits, so only the permissions set above are compared.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A link planted in the trend folder: the rewrite takes the link's place,
  // and the file it pointed to stays as it was.
  const auto target = dir / "store" / "P.csv";
  write_bytes(target, "x\n");
  std::filesystem::create_symlink(target, dir / "trend" / "P.csv");
  trend::save_csv(dir / "trend" / "P.csv", {{"P", "2024/01/02 03:04:05", "0.0"}});
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "trend" / "P.csv"));
  EXPECT_THAT(read_bytes(dir / "trend" / "P.csv"), HasSubstr("P,2024/01/02 03:04:05,0.0\r\n"));
  EXPECT_EQ(read_bytes(target), "x\n");
  // No temporary file is left beside either.
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir / "trend")) entries += !e.path().empty();
  // Just Q.csv and P.csv may be there; a third entry would be a leftover of a rewrite.
  EXPECT_EQ(entries, 2u);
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
  // Only the blocking folder itself is left, so the failed rewrite has removed what it wrote.
  EXPECT_EQ(entries, 1u);
  // A missing parent folder is an error and is not created, even when there are no rows to write.
  EXPECT_THROW(trend::save_csv(dir / "missing" / "P.csv", {}), util::IoError);
}

}  // namespace
