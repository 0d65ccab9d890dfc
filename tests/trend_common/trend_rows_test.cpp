// The trend lines of the Windows CSV plug-in scripts: header, rows and the
// rows that wait while another program holds the trend file.

#include "trend_common/trend_rows.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <sys/resource.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "support/temp_dir.hpp"
#ifndef _WIN32
#include "support/file_size_limit.hpp"
#endif
#include "trend_common/platform.hpp"
#include "util/file.hpp"
#include "util/fs.hpp"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

const std::string JAPANESE = "\xE6\xB8\xAC\xE5\xAE\x9A";  // 測定

TEST(TrendRows, HeaderOnceThenRowsEachWithTheLineEndOfEcho) {
  TempDir dir;
  fs::create_directories(dir / "trend");
  std::ostringstream err;
  EXPECT_TRUE(trend::write_trend_header(dir.path(), JAPANESE, "\xEF\xBB\xBFTag,Ident"));
  EXPECT_FALSE(trend::write_trend_header(dir.path(), JAPANESE, "other header"));
  EXPECT_EQ(trend::append_trend_row(dir.path(), JAPANESE, "a,1", err), trend::RowPlace::trend_file);
  EXPECT_EQ(trend::append_trend_row(dir.path(), JAPANESE, "b,\"q\"\"&x%OS%!y!\"", err), trend::RowPlace::trend_file);
  EXPECT_EQ(read_bytes(dir / "trend" / util::path_of(JAPANESE + ".csv")),
            "\xEF\xBB\xBFTag,Ident \r\na,1 \r\nb,\"q\"\"&x%OS%!y!\" \r\n");
  EXPECT_EQ(err.str(), "");
  EXPECT_FALSE(fs::exists(dir / trend::TREND_WAITING_DIR));
}

TEST(TrendRows, WaitingRowsGoInFirstInTheirOrder) {
  TempDir dir;
  fs::create_directories(dir / "trend");
  write_bytes(dir / "trend" / "P.csv", "hdr \r\nr1 \r\n");
  fs::create_directories(dir / trend::TREND_WAITING_DIR);
  write_bytes(trend::waiting_file_of(dir.path(), "P"), "r2 \r\nr3 \r\n");
  std::ostringstream err;
  EXPECT_EQ(trend::append_trend_row(dir.path(), "P", "r4", err), trend::RowPlace::trend_file);
  EXPECT_EQ(read_bytes(dir / "trend" / "P.csv"), "hdr \r\nr1 \r\nr2 \r\nr3 \r\nr4 \r\n");
  EXPECT_FALSE(fs::exists(trend::waiting_file_of(dir.path(), "P")));
  EXPECT_EQ(err.str(), "");
}

// A power cut after the waiting rows went in but before their file was
// removed: the next row finds them at the trend file's end and adds only
// itself. Rows that are not at the end (another tag's file, an earlier
// equal row) still go in.
TEST(TrendRows, WaitingRowsAlreadyMovedInAreNotAddedTwice) {
  struct Case {
    std::string trend_before, waiting, trend_after;
  } cases[] = {
      {"hdr \r\nr1 \r\nr2 \r\nr3 \r\n", "r2 \r\nr3 \r\n", "hdr \r\nr1 \r\nr2 \r\nr3 \r\nr4 \r\n"},
      {"hdr \r\nr2 \r\nr1 \r\n", "r2 \r\nr3 \r\n", "hdr \r\nr2 \r\nr1 \r\nr2 \r\nr3 \r\nr4 \r\n"},
      {"hdr \r\n", "", "hdr \r\nr4 \r\n"},
      {"3 \r\n", "r1 \r\nr2 \r\nr3 \r\n", "3 \r\nr1 \r\nr2 \r\nr3 \r\nr4 \r\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::create_directories(dir / "trend");
    fs::create_directories(dir / trend::TREND_WAITING_DIR);
    write_bytes(dir / "trend" / "P.csv", c.trend_before);
    write_bytes(trend::waiting_file_of(dir.path(), "P"), c.waiting);
    std::ostringstream err;
    EXPECT_EQ(trend::append_trend_row(dir.path(), "P", "r4", err), trend::RowPlace::trend_file);
    EXPECT_EQ(read_bytes(dir / "trend" / "P.csv"), c.trend_after) << c.trend_before;
    EXPECT_FALSE(fs::exists(trend::waiting_file_of(dir.path(), "P")));
  }
}

TEST(TrendRows, TagsThatNameNoFileOfTheirOwnAreRefused) {
  TempDir dir;
  std::ostringstream err;
  for (const char* tag : {"", ".", "..", "a/b", "a\\b", "../x"}) {
    EXPECT_THROW(trend::write_trend_header(dir.path(), tag, "h"), std::invalid_argument) << tag;
    EXPECT_THROW(trend::append_trend_row(dir.path(), tag, "r", err), std::invalid_argument) << tag;
  }
  EXPECT_TRUE(util::list_folder(dir.path()).empty());
}

TEST(TrendRows, FolderMissingIsAnIoError) {
  TempDir dir;
  std::ostringstream err;
  EXPECT_THROW(trend::append_trend_row(dir.path(), "P", "r", err), util::IoError);
  EXPECT_THROW(trend::write_trend_header(dir.path(), "P", "h"), util::IoError);
}

#ifndef _WIN32
// A disk that fills up while the header is written: the file is not left
// with half a header, which every later call would keep (its name taken).
TEST(TrendRows, AHeaderThatCannotBeWrittenWholeLeavesNoFile) {
  TempDir dir;
  fs::create_directories(dir / "trend");
  const std::string header(300, 'h');
  bool failed = false;
  {
    // Files of this process may grow to 100 bytes for the first call.
    const testing_support::FileSizeLimit limit(100);
    try {
      trend::write_trend_header(dir.path(), "P", header);
    } catch (const util::IoError& e) {
      failed = true;
      EXPECT_THAT(std::string(e.what()), HasSubstr("cannot write")) << e.what();
    }
  }
  EXPECT_TRUE(failed);
  EXPECT_FALSE(fs::exists(dir / "trend" / "P.csv"));
  EXPECT_TRUE(trend::write_trend_header(dir.path(), "P", header));
  EXPECT_EQ(read_bytes(dir / "trend" / "P.csv"), header + " \r\n");
}
#endif

#ifdef _WIN32
// Another program shows the trend file and lets others read it only (a
// spreadsheet): the rows wait, in order, and go in once it lets go.
TEST(TrendRows, FileHeldWithoutWriteSharingKeepsItsRowsWaiting) {
  for (DWORD share : {DWORD{0}, DWORD{FILE_SHARE_READ}, DWORD{FILE_SHARE_READ | FILE_SHARE_DELETE}}) {
    SCOPED_TRACE(share);
    TempDir dir;
    fs::create_directories(dir / "trend");
    const fs::path trend_file = dir / "trend" / "P.csv";
    write_bytes(trend_file, "hdr \r\n");
    HANDLE held = CreateFileW(trend_file.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::ostringstream err;
    EXPECT_EQ(trend::append_trend_row(dir.path(), "P", "r1", err), trend::RowPlace::waiting_file);
    EXPECT_EQ(trend::append_trend_row(dir.path(), "P", "r2", err), trend::RowPlace::waiting_file);
    EXPECT_THAT(err.str(), HasSubstr("is held by another program; the row waits in")) << err.str();
    // Named from the install folder, as json_appender names them running there.
    const std::string wait_line =
        "WAIT: \"trend\\P.csv\" is held by another program; the row waits in \"trend_waiting\\P.csv\"\n";
    EXPECT_EQ(err.str(), wait_line + wait_line);
    EXPECT_EQ(read_bytes(trend::waiting_file_of(dir.path(), "P")), "r1 \r\nr2 \r\n");
    CloseHandle(held);
    EXPECT_EQ(read_bytes(trend_file), "hdr \r\n");
    EXPECT_EQ(trend::append_trend_row(dir.path(), "P", "r3", err), trend::RowPlace::trend_file);
    EXPECT_EQ(read_bytes(trend_file), "hdr \r\nr1 \r\nr2 \r\nr3 \r\n");
    EXPECT_FALSE(fs::exists(trend::waiting_file_of(dir.path(), "P")));
  }
}
#endif

}  // namespace
