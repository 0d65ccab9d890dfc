// The trend lines of the Windows CSV plug-in scripts, and the forms of the
// appender that take the tag and the text from the environment.

#include "appender/trend_rows.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>

#include "appender/appender.hpp"
#include "support/temp_dir.hpp"
#include "trend_common/platform.hpp"
#include "trend_common/program.hpp"
#include "util/file.hpp"
#include "util/fs.hpp"
#include "util/win32_text.hpp"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

// Sets (or, with nullopt, removes) an environment entry for the scope.
class EnvEntry {
 public:
  // The entry is set from the constructor, so a test must build this object before the run that
  // reads the entry. Name and value are kept as given, and nullopt takes an inherited entry away.
  EnvEntry(const char* name, std::optional<std::string> value) : name_(name) { set(value); }
  // The entry is removed, not put back to what it was before. Two objects for the same name in
  // nested scopes would therefore leave the outer one without its value.
  ~EnvEntry() { set(std::nullopt); }
  // A copy would remove the entry when it is destroyed, while the first object is still in scope.
  EnvEntry(const EnvEntry&) = delete;
  EnvEntry& operator=(const EnvEntry&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
#ifdef _WIN32
    // A null value makes SetEnvironmentVariableW delete the variable, as unsetenv does below. The
    // widened strings are temporaries that live until the end of this statement, which is long
    // enough for the call.
    SetEnvironmentVariableW(util::win32::widen(name_).c_str(),
                            value ? util::win32::widen(*value).c_str() : nullptr);
#else
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
#endif
  }
  std::string name_;
};

// The working folder changed for the scope: the appender's forms write
// relative to it, as the scripts run it in the install folder.
class InFolder {
 public:
  // old_ is filled in the initializer list, before the body changes the folder; read any later, it
  // would hold the new folder.
  explicit InFolder(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  // Tests declare the TempDir before this object, so the destructors run in reverse: the process
  // leaves the folder first and the folder goes afterwards. Windows refuses to remove a process's
  // current folder.
  ~InFolder() { fs::current_path(old_); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  fs::path old_;
};

// The UTF-8 bytes are spelled out, three for each of the two characters, so the value does not
// depend on the source encoding the compiler assumes.
const std::string JAPANESE = "\xE6\xB8\xAC\xE5\xAE\x9A";  // 測定

// The first header call creates the file and returns true; the second finds it, returns false and
// must leave the first header standing. Each line is expected to end in a space, CR and LF, the
// space being the one that echo keeps when it stands before a redirection.
TEST(TrendRows, HeaderOnceThenRowsEachWithTheLineEndOfEcho) {
  TempDir dir;
  fs::create_directories(dir / "trend");
  std::ostringstream err;
  EXPECT_TRUE(appender::write_trend_header(dir.path(), JAPANESE, "\xEF\xBB\xBFTag,Ident"));
  EXPECT_FALSE(appender::write_trend_header(dir.path(), JAPANESE, "other header"));
  EXPECT_EQ(appender::append_trend_row(dir.path(), JAPANESE, "a,1", err), appender::RowPlace::trend_file);
  // Quotes, ampersand, percent and exclamation marks are characters that cmd would interpret or
  // expand; the row must reach the file unchanged.
  EXPECT_EQ(appender::append_trend_row(dir.path(), JAPANESE, "b,\"q\"\"&x%OS%!y!\"", err),
            appender::RowPlace::trend_file);
  EXPECT_EQ(read_bytes(dir / "trend" / util::path_of(JAPANESE + ".csv")),
            "\xEF\xBB\xBFTag,Ident \r\na,1 \r\nb,\"q\"\"&x%OS%!y!\" \r\n");
  EXPECT_EQ(err.str(), "");
  // With nothing held back, not even the folder for waiting rows may appear.
  EXPECT_FALSE(fs::exists(dir / trend::TREND_WAITING_DIR));
}

// The trend file holds r1, the waiting file r2 and r3, and the call brings r4. The result must
// read r1 to r4, so the waiting rows are written before the new one and their file is removed
// afterwards.
TEST(TrendRows, WaitingRowsGoInFirstInTheirOrder) {
  TempDir dir;
  fs::create_directories(dir / "trend");
  write_bytes(dir / "trend" / "P.csv", "hdr \r\nr1 \r\n");
  fs::create_directories(dir / trend::TREND_WAITING_DIR);
  write_bytes(appender::waiting_file_of(dir.path(), "P"), "r2 \r\nr3 \r\n");
  std::ostringstream err;
  EXPECT_EQ(appender::append_trend_row(dir.path(), "P", "r4", err), appender::RowPlace::trend_file);
  EXPECT_EQ(read_bytes(dir / "trend" / "P.csv"), "hdr \r\nr1 \r\nr2 \r\nr3 \r\nr4 \r\n");
  EXPECT_FALSE(fs::exists(appender::waiting_file_of(dir.path(), "P")));
  EXPECT_EQ(err.str(), "");
}

// A power cut after the waiting rows went in but before their file was
// removed: the next row finds them at the trend file's end and adds only
// itself. Rows that are not at the end (another tag's file, an earlier
// equal row) still go in.
TEST(TrendRows, WaitingRowsAlreadyMovedInAreNotAddedTwice) {
  // Case 1 ends with the whole waiting text, so only r4 is added. In case 2 r2 occurs earlier but
  // not at the end, so r2 and r3 both go in. Case 3 has an empty waiting file. In case 4 the trend
  // file, 4 bytes, is shorter than the 15 waiting bytes and merely equals their tail, which must
  // not count as already moved.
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
    write_bytes(appender::waiting_file_of(dir.path(), "P"), c.waiting);
    std::ostringstream err;
    EXPECT_EQ(appender::append_trend_row(dir.path(), "P", "r4", err), appender::RowPlace::trend_file);
    EXPECT_EQ(read_bytes(dir / "trend" / "P.csv"), c.trend_after) << c.trend_before;
    EXPECT_FALSE(fs::exists(appender::waiting_file_of(dir.path(), "P")));
  }
}

// Both kinds of slash are refused on every platform, as are the empty tag and the two dot names,
// since the tag becomes a file name. The check has to come before any write: the folder is still
// empty at the end.
TEST(TrendRows, TagsThatNameNoFileOfTheirOwnAreRefused) {
  TempDir dir;
  std::ostringstream err;
  for (const char* tag : {"", ".", "..", "a/b", "a\\b", "../x"}) {
    EXPECT_THROW(appender::write_trend_header(dir.path(), tag, "h"), std::invalid_argument) << tag;
    EXPECT_THROW(appender::append_trend_row(dir.path(), tag, "r", err), std::invalid_argument) << tag;
  }
  EXPECT_TRUE(util::list_folder(dir.path()).empty());
}

// A missing trend folder is not created, and the row is not diverted to the waiting file either;
// both calls throw.
TEST(TrendRows, FolderMissingIsAnIoError) {
  TempDir dir;
  std::ostringstream err;
  EXPECT_THROW(appender::append_trend_row(dir.path(), "P", "r", err), util::IoError);
  EXPECT_THROW(appender::write_trend_header(dir.path(), "P", "h"), util::IoError);
}

#ifdef _WIN32
// Another program shows the trend file and lets others read it only (a
// spreadsheet): the rows wait, in order, and go in once it lets go.
TEST(TrendRows, FileHeldWithoutWriteSharingKeepsItsRowsWaiting) {
  // None of the three modes includes FILE_SHARE_WRITE, so while the handle is open Windows refuses
  // any other open that asks for write access.
  for (DWORD share : {DWORD{0}, DWORD{FILE_SHARE_READ}, DWORD{FILE_SHARE_READ | FILE_SHARE_DELETE}}) {
    SCOPED_TRACE(share);
    TempDir dir;
    fs::create_directories(dir / "trend");
    const fs::path trend_file = dir / "trend" / "P.csv";
    write_bytes(trend_file, "hdr \r\n");
    HANDLE held = CreateFileW(trend_file.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::ostringstream err;
    EXPECT_EQ(appender::append_trend_row(dir.path(), "P", "r1", err), appender::RowPlace::waiting_file);
    EXPECT_EQ(appender::append_trend_row(dir.path(), "P", "r2", err), appender::RowPlace::waiting_file);
    EXPECT_THAT(err.str(), HasSubstr("is held by another program; the row waits in")) << err.str();
    EXPECT_EQ(read_bytes(appender::waiting_file_of(dir.path(), "P")), "r1 \r\nr2 \r\n");
    // The handle must be closed before the trend file is read below: with share mode 0 even an
    // open for reading fails.
    CloseHandle(held);
    EXPECT_EQ(read_bytes(trend_file), "hdr \r\n");
    // No separate call flushes the waiting rows; the next append, here r3, carries r1 and r2 in
    // ahead of itself.
    EXPECT_EQ(appender::append_trend_row(dir.path(), "P", "r3", err), appender::RowPlace::trend_file);
    EXPECT_EQ(read_bytes(trend_file), "hdr \r\nr1 \r\nr2 \r\nr3 \r\n");
    EXPECT_FALSE(fs::exists(appender::waiting_file_of(dir.path(), "P")));
  }
}
#endif

// The forms of the Windows plug-in scripts: the texts come from the
// environment byte for byte, whatever they hold.
TEST(AppenderRun, EnvironmentFormsTakeTheTextsAsTheyAre) {
  TempDir dir;
  fs::create_directories(dir / "trend");
  InFolder in(dir.path());
  std::string printable;
  // The 95 printable ASCII characters from space to tilde. The loop ends with c at 127, which
  // still fits a signed char, so the counter does not overflow.
  for (char c = ' '; c <= '~'; ++c) printable += c;
  // The tag also becomes a file name, so it has characters special to cmd but none that Windows
  // forbids in names. The full printable set, with its slashes and colon, is used only in the
  // second text.
  const std::string tag = "R&D %OS% !x! (" + JAPANESE + ")";
  EnvEntry arg1(trend::PLUGIN_ARG_ENV[0], tag);
  {
    EnvEntry arg2(trend::PLUGIN_ARG_ENV[1], "\xEF\xBB\xBFTag,Ident");
    const char* args[] = {"--trend-header"};
    std::ostringstream err;
    EXPECT_EQ(appender::run(1, args, err), 0) << err.str();
  }
  {
    EnvEntry arg2(trend::PLUGIN_ARG_ENV[1], "x," + printable);
    const char* args[] = {"--trend-row"};
    std::ostringstream err;
    EXPECT_EQ(appender::run(1, args, err), 0) << err.str();
  }
  {
    EnvEntry arg2(trend::PLUGIN_ARG_ENV[1], "{\"Ident\":\"" + printable + "\"}");
    // The queue form takes the file name as an argument, relative to the working folder, and only
    // the tag and text from the environment.
    const char* args[] = {"--queue", "mqtt_work.json"};
    std::ostringstream err;
    EXPECT_EQ(appender::run(2, args, err), 0) << err.str();
  }
  EXPECT_EQ(read_bytes(dir / "trend" / util::path_of(tag + ".csv")),
            "\xEF\xBB\xBFTag,Ident \r\nx," + printable + " \r\n");
  // A queue record is the tag, BEL, semicolon, BEL, the text and a lone LF, without the space and
  // CR that the trend lines get.
  EXPECT_EQ(read_bytes(dir / "mqtt_work.json"), tag + "\a;\a{\"Ident\":\"" + printable + "\"}\n");
}

TEST(AppenderRun, EnvironmentFormsFailWithoutTheirEntriesOrWithOtherArguments) {
  TempDir dir;
  fs::create_directories(dir / "trend");
  InFolder in(dir.path());
  // Both entries are removed explicitly, so that values inherited from the calling shell cannot
  // make these runs succeed. With both gone, the message names the first.
  EnvEntry arg1(trend::PLUGIN_ARG_ENV[0], std::nullopt), arg2(trend::PLUGIN_ARG_ENV[1], std::nullopt);
  for (std::vector<const char*> args : {std::vector<const char*>{"--trend-row"}, {"--trend-header"},
                                        {"--queue", "q.json"}}) {
    std::ostringstream out, err;
    EXPECT_EQ(trend::run_main(out, err, [&] { return appender::run(static_cast<int>(args.size()), args.data(), err); }),
              1);
    EXPECT_THAT(err.str(), HasSubstr("the environment entry TRM_ARG1 is missing")) << err.str();
  }
  // Now both entries are present, so a failure can come only from the arguments: one too many, a
  // queue without its file name, or an unknown form.
  EnvEntry set1(trend::PLUGIN_ARG_ENV[0], "P"), set2(trend::PLUGIN_ARG_ENV[1], "r");
  for (std::vector<const char*> args : {std::vector<const char*>{"--trend-row", "x"}, {"--queue"}, {"--trend"},
                                        {"--trend-header", "x"}}) {
    std::ostringstream err;
    EXPECT_EQ(appender::run(static_cast<int>(args.size()), args.data(), err), 1);
    EXPECT_THAT(err.str(), HasSubstr("usage: json_appender")) << err.str();
  }
  // Neither group of failures may leave a trend file, a queue file or a file named after the
  // surplus argument.
  EXPECT_TRUE(util::list_folder(dir / "trend").empty());
  EXPECT_FALSE(fs::exists(dir / "q.json"));
  EXPECT_FALSE(fs::exists(dir / "x"));
}

}  // namespace
