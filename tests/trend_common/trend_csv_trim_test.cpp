// The streaming trim pass against read_csv, the age filter and csv_text.
#include "trend_common/trend_csv_trim.hpp"

#include <csignal>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "support/file_size_limit.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"
#include "util/time_util.hpp"

namespace {

using testing::HasSubstr;

namespace fs = std::filesystem;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;
using trend::TrimCounts;
using trend::UtcMicros;

constexpr UtcMicros S = 1000000;

// Midnight UTC of the given day in microseconds, used as the age limit of a trim.
UtcMicros at(int y, int mo, int d) { return util::civil_to_seconds({y, mo, d, 0, 0, 0}) * S; }

// What the pass must write and report: the line reader fed the whole text
// at once, the filter, and every kept line as it stands.
class WholeText : public trend::TrendLineSink {
 public:
  // The counts belong to the caller and are filled in while lines arrive, so they must outlive
  // this object.
  WholeText(UtcMicros limit, TrimCounts& counts) : limit_(limit), counts_(counts) {}
  // Appending makes it irrelevant in how many pieces the bytes of a line arrive; line_ is complete
  // only when line_end is called.
  void line_bytes(std::string_view bytes) override { line_ += bytes; }
  void line_end(const trend::LineVerdict& v) override {
    // Unreadable lines stay whatever the limit is, because they have no time to judge them by.
    // Rows are decided below, and the remaining kinds, such as header and blank lines, are
    // dropped.
    bool keep = v.kind == trend::LineKind::unreadable;
    if (v.kind == trend::LineKind::unreadable) counts_.unreadable.add(v.number);
    if (v.kind == trend::LineKind::row) {
      // A verdict of kind row must carry a time; it is read here without a check.
      const UtcMicros t = *v.time;
      ++counts_.rows_read;
      // First and last mean the order in the file, not the earliest and the latest time.
      if (!counts_.first_read) counts_.first_read = t;
      counts_.last_read = t;
      // The limit is inclusive: a row whose time equals it is kept.
      if (t >= limit_) {
        keep = true;
        ++counts_.rows_kept;
        if (!counts_.first_kept) counts_.first_kept = t;
        counts_.last_kept = t;
      }
    }
    // Every kept line is ended by CR LF, whatever ended it before, and also when the file stopped
    // without a line end.
    if (keep) text += line_ + "\r\n";
    // This must happen for dropped lines too, or their bytes would lead the next kept line.
    line_.clear();
  }
  // The output starts with a fresh mark and header, which is why the header lines of the input can
  // be dropped.
  std::string text = "\xEF\xBB\xBF" + trend::csv_header() + "\r\n";

 private:
  UtcMicros limit_;
  TrimCounts& counts_;
  std::string line_;
};

// Computes the expected text and counts from the file as it stands, so it has to run before
// trim_csv rewrites that file.
std::string reference(const fs::path& path, UtcMicros limit, TrimCounts& counts) {
  std::string bytes = read_bytes(path);
  std::string_view text = bytes;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  WholeText whole(limit, counts);
  trend::TrendLines lines(whole);
  lines.feed(text);
  // Closes a last line that has no line end; without this call its verdict would be missing from
  // the text and the counts.
  lines.finish();
  counts.width = lines.width();
  return whole.text;
}

void expect_same_as_reference(const fs::path& path, UtcMicros limit, const std::string& label) {
  const std::string before = read_bytes(path);
  TrimCounts expected;
  const std::string text = reference(path, limit, expected);
  bool reported = false;
  TrimCounts counts = trend::trim_csv(path, limit, [&](const TrimCounts& c) {
    reported = true;
    // Reported before the file is replaced.
    EXPECT_EQ(read_bytes(path), before) << label;
    EXPECT_EQ(c.rows_read, expected.rows_read) << label;
  });
  EXPECT_TRUE(reported) << label;
  EXPECT_EQ(counts.rows_read, expected.rows_read) << label;
  EXPECT_EQ(counts.rows_kept, expected.rows_kept) << label;
  EXPECT_EQ(counts.first_read, expected.first_read) << label;
  EXPECT_EQ(counts.last_read, expected.last_read) << label;
  EXPECT_EQ(counts.first_kept, expected.first_kept) << label;
  EXPECT_EQ(counts.last_kept, expected.last_kept) << label;
  EXPECT_EQ(counts.unreadable.count, expected.unreadable.count) << label;
  EXPECT_EQ(counts.unreadable.first, expected.unreadable.first) << label;
  EXPECT_EQ(counts.width, expected.width) << label;
  // The comparison is wrapped in EXPECT_TRUE so that a failure prints the two sizes and not
  // several megabytes of text.
  EXPECT_TRUE(read_bytes(path) == text) << label << ": " << read_bytes(path).size() << " bytes written, " << text.size()
                                        << " expected";
}

std::size_t entries(const fs::path& dir) {
  // The empty braces become a default directory_iterator, which is the end of the listing.
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

TEST(TrimCsv, WritesWhatTheWholeFileReaderFilterAndWriterWrite) {
  // Brings together the forms that decide where a line ends and whether it is a row: LF, CR LF, a
  // lone CR and U+2028 as ends, a quoted field broken by LF, a mark inside the text, an
  // ideographic space between date and time, and an open quote at the end of the file.
  const std::string mixed =
      "\xEF\xBB\xBFTag,MeasureTime,UTC_Offset,A\r\n"
      "P,2024/01/03 00:00:00,0.0,1\r\n"
      "\r\n"
      "Tag,MeasureTime,UTC_Offset,A\n"
      "P,2024/01/01 00:00:00,0.0,2 \n"
      "P,\"x,y\",0.0\n"
      "junk line\n"
      "P,2024/01/02 00:00:00,9.0,\"x,y\",\"multi\nline\"\n"
      "\xEF\xBB\xBFP,2024/1/2 3:4:5,-5.8\r"
      "P,2024/01/05   \xE3\x80\x80 00:00:00,  +1.5e0\t,\xC3\xBC\xE2\x80\xA8"
      "P,2024/01/04 00:00:00,0.0,\"unterminated,\r\nto the end";
  struct Case {
    const char* label;
    std::string text;
  };
  std::vector<Case> cases = {
      {"empty file", ""},
      {"byte-order mark only", "\xEF\xBB\xBF"},
      {"header only", "\xEF\xBB\xBFTag,MeasureTime,UTC_Offset\n"},
      {"mixed rows", mixed},
  };
  // Rows across many reads, with line ends, quotes and characters of several
  // bytes falling on the read boundaries.
  std::string many;
  // The tag grows by 0 to 12 letters and the line end varies, so that the read boundaries fall on
  // different parts of a row. 300000 bytes take more than four reads of 64 KiB.
  for (int i = 0; many.size() < 300000; ++i) {
    many += "T\xC3\xBC" + std::string(static_cast<std::size_t>(i % 13), 'x') + ",2024/01/" +
            std::to_string(1 + i % 28) + " 12:00:00," + (i % 3 ? "0.0" : "9.0") + ",\"q," + std::to_string(i) +
            "\"\"\"," + (i % 5 ? "\r\n" : "\n");
  }
  cases.push_back({"many rows", many});
  for (std::size_t shift = 0; shift < 4; ++shift) {
    // A CR LF, a three-byte character and a quote pair at the first read
    // boundary (64 KiB), each shifted by one more byte.
    std::string pad = "P,2024/01/09 00:00:00,0.0," + std::string(65536 - 26 - 2 + shift, 'p');
    cases.push_back({"CR LF on the boundary", pad + "\r\nP,2024/01/09 00:00:00,0.0,after\n"});
    cases.push_back({"character on the boundary", pad + "\xE2\x80\xA8P,2024/01/09 00:00:00,0.0,\xE3\x81\x82\n"});
    cases.push_back({"quotes on the boundary", pad + "\"\"\"\",x\nP,2024/01/09 00:00:00,0.0,\"\"\"\"\n"});
  }
  // A row dropped by age and a record that is no row, both larger than the
  // output buffer, between kept rows: their bytes are taken back.
  const std::string big(3 * 1024 * 1024, 'b');
  // Only the row of 2023 can go by age here when the limit is a day in 2024. The line with the
  // long second field and the open quote at the end are unreadable, so they stay in full.
  cases.push_back({"large dropped records", "P,2024/01/09 00:00:00,0.0,keep1\nP,2023/01/01 00:00:00,0.0,\"" + big +
                                                "\"\nP," + big + ",0.0\nP,2024/01/09 00:00:00,0.0,keep2\n\"" + big});
  cases.push_back({"large kept row", "P,2024/01/09 00:00:00,0.0," + big + "\nP,2024/01/10 00:00:00,0.0,x\n"});
  // Field 2 and 3 with long runs of white space still read as a row.
  cases.push_back({"long white space in fields 2 and 3", "P,2024/01/09" + std::string(200000, ' ') + "\t00:00:00," +
                                                             std::string(100000, ' ') + "9.0" +
                                                             std::string(100000, '\t') + ",x\n"});

  TempDir dir;
  for (const auto& c : cases) {
    // MIN_UTC keeps every row and MAX_UTC drops all of these. January 9 is exactly the time of
    // many rows above, which tests the inclusive limit.
    for (UtcMicros limit : {trend::MIN_UTC, at(2024, 1, 2), at(2024, 1, 9), trend::MAX_UTC}) {
      // The previous round has trimmed the file, so each limit needs the original text again.
      write_bytes(dir / "P.csv", c.text);
      expect_same_as_reference(dir / "P.csv", limit, c.label);
      EXPECT_EQ(entries(dir.path()), 1u) << c.label << ": no temporary file is left";
    }
  }
}

TEST(TrimCsv, UnreadableLinesStayAsTheyStandAndOnlyOldRowsGo) {
  TempDir dir;
  write_bytes(dir / "P.csv",
              "\xEF\xBB\xBFTag,MeasureTime,UTC_Offset,Ident,FileName\n"
              "P,2023/12/20 00:00:00,0.0,DEV,old.trm\n"
              "Pump 3, DE,2024/01/05 00:00:00,0.0,DEV,a.trm\n"
              "\"Pump 3, DE\",2024/01/05 00:00:00,0.0,\"\"\"Pump, north\"\"\",b.trm\n"
              "P,2023/12/21 00:00:00,0.0,\"Pump, north,c.trm\n"
              "P,2023/12/22 00:00:00,0.0,D\vX,d.trm\r\n"
              "\n"
              "P,2024/01/06 00:00:00,0.0,DEV,e.trm\n");
  // Old dates on unreadable lines do not count: the lines dated 2023/12/21 and 2023/12/22 stay.
  // The vertical tab ends a line, so the latter comes out as two.
  const TrimCounts counts = trend::trim_csv(dir / "P.csv", at(2024, 1, 1), [](const TrimCounts&) {});
  EXPECT_EQ(read_bytes(dir / "P.csv"), "\xEF\xBB\xBF" + trend::csv_header() +
                                           "\r\n"
                                           "Pump 3, DE,2024/01/05 00:00:00,0.0,DEV,a.trm\r\n"
                                           "\"Pump 3, DE\",2024/01/05 00:00:00,0.0,\"\"\"Pump, north\"\"\",b.trm\r\n"
                                           "P,2023/12/21 00:00:00,0.0,\"Pump, north,c.trm\r\n"
                                           "P,2023/12/22 00:00:00,0.0,D\r\n"
                                           "X,d.trm\r\n"
                                           "P,2024/01/06 00:00:00,0.0,DEV,e.trm\r\n");
  EXPECT_EQ(counts.rows_read, 3u);
  EXPECT_EQ(counts.rows_kept, 2u);
  EXPECT_EQ(counts.width, 5u);
  EXPECT_EQ(counts.unreadable.count, 4u);
  EXPECT_EQ(counts.unreadable.first, (std::vector<std::uint64_t>{3, 5, 6, 7}));
}

TEST(TrimCsv, AFileThatCannotBeReadFailsBeforeTheReportAndStaysAsItWas) {
  TempDir dir;
  // Long enough to put what follows it into the fourth read of 64 KiB, so the fault is met after
  // much of the file has passed.
  const std::string rows(200000, 'r');
  const std::string nul("P,2024/01/02 03:04:05,0.0,a\0b\n", 30);
  struct Case {
    const char* label;
    std::string text;
    const char* message;
  } cases[] = {
      {"not UTF-8 far down", "P,2024/01/02 03:04:05,0.0," + rows + "\nP,2024/01/02 03:04:05,0.0,M\xFCller\n",
       "not valid UTF-8"},
      {"cut inside a character at the end", "P,2024/01/02 03:04:05,0.0,x\n\xE3\x81", "not valid UTF-8"},
      {"NUL far down", "P,2024/01/02 03:04:05,0.0," + rows + "\n" + nul, "line contains NUL"},
      // As read_csv, the UTF-8 check of the whole file comes first.
      {"NUL early, not UTF-8 later", nul + rows + "\xFF\n", "not valid UTF-8"},
  };
  for (const auto& c : cases) {
    write_bytes(dir / "P.csv", c.text);
    bool reported = false;
    try {
      // The report may come only once the whole file has been checked. A NUL found early must
      // therefore wait, since a later byte that is not UTF-8 decides the message.
      trend::trim_csv(dir / "P.csv", trend::MIN_UTC, [&](const TrimCounts&) { reported = true; });
      ADD_FAILURE() << c.label << ": no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(std::string(e.what()), HasSubstr(c.message)) << c.label << ": " << e.what();
      EXPECT_THAT(std::string(e.what()), HasSubstr("P.csv")) << e.what();
    }
    EXPECT_FALSE(reported) << c.label;
    EXPECT_EQ(read_bytes(dir / "P.csv"), c.text) << c.label;
    EXPECT_EQ(entries(dir.path()), 1u) << c.label;
  }
  EXPECT_THROW(trend::trim_csv(dir / "missing.csv", 0, [](const TrimCounts&) {}), util::IoError);
}

TEST(TrimCsv, AWriteFailureComesAfterTheReportAndLeavesTheFile) {
  TempDir dir;
  std::string text;
  // Makes about 1.4 million bytes, well above the limit set below. The file is written before that
  // limit is in force, as it could not be written under it.
  for (int i = 0; i < 40000; ++i) text += "P,2024/01/09 00:00:00,0.0,row " + std::to_string(i) + "\n";
  write_bytes(dir / "P.csv", text);
  TrimCounts reported;
  bool failed = false;
  {
    // Files of this process may grow to 256 KiB: the new content cannot be
    // written, which the pass meets while it reads.
    const testing_support::FileSizeLimit limit(256 * 1024);
    try {
      // The counts are copied because they are looked at after the call has thrown.
      trend::trim_csv(dir / "P.csv", trend::MIN_UTC, [&](const TrimCounts& c) { reported = c; });
    } catch (const util::IoError& e) {
      failed = true;
      EXPECT_THAT(std::string(e.what()),
                  HasSubstr("cannot write \"" + (dir / "P.csv").string() + "\": File too large"))
          << e.what();
    }
  }
  EXPECT_TRUE(failed);
  // All rows are counted although writing failed long before the end of the input: the pass reads
  // on, reports, and only then fails.
  EXPECT_EQ(reported.rows_read, 40000u);
  EXPECT_EQ(reported.rows_kept, 40000u);
  EXPECT_EQ(read_bytes(dir / "P.csv"), text);
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(TrimCsv, ALinkIsNeitherReadNorWrittenThrough) {
  TempDir dir;
  // The second row is older than the limit, so a trim that followed the link would visibly change
  // this file.
  const std::string secret = "P,2024/01/09 00:00:00,0.0,x\nP,2020/01/01 00:00:00,0.0,old\n";
  write_bytes(dir / "real" / "P.csv", secret);
  fs::create_directories(dir / "trend");
  fs::create_symlink(dir / "real" / "P.csv", dir / "trend" / "P.csv");
  bool reported = false;
  try {
    trend::trim_csv(dir / "trend" / "P.csv", at(2024, 1, 1), [&](const TrimCounts&) { reported = true; });
    FAIL() << "a link was trimmed";
  } catch (const util::IoError& e) {
    // ELOOP is also what open gives for a link when it is told not to follow one.
    EXPECT_EQ(e.error_number(), ELOOP);
    EXPECT_THAT(e.what(), HasSubstr("a symbolic link, not a regular file"));
  }
  EXPECT_FALSE(reported);
  EXPECT_TRUE(fs::is_symlink(dir / "trend" / "P.csv"));
  EXPECT_EQ(read_bytes(dir / "real" / "P.csv"), secret);
  // The link is still the only entry, so no temporary file was left beside it.
  EXPECT_EQ(entries(dir / "trend"), 1u);
}

}  // namespace
