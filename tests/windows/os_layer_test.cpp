// The Windows side of the OS layer at work under Wine: the command
// interpreter's own line, a handle handed down to a child, and a trend file
// that another program holds open while the ager wants to replace it.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <system_error>
#include <thread>

#include "support/temp_dir.hpp"
#include "util/file.hpp"
#include "util/file_lock.hpp"
#include "util/process.hpp"
#include "windows/support/windows_lane.hpp"

namespace {

using testing::HasSubstr;
using testing::Not;

using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

// cmd gets the line as the picker builds it: the quotes that keep "R&D"
// together are cmd's own, and no argument-vector quoting comes between.
TEST(WindowsCmdLine, ReachesTheInterpreterAsItIs) {
  TempDir dir;
  const std::filesystem::path folder = dir / "R&D 100% x";
  std::filesystem::create_directory(folder);
  write_bytes(folder / "s.cmd",
              "@echo off\r\nsetlocal DisableDelayedExpansion\r\nset \"t=%~1\"\r\nsetlocal EnableDelayedExpansion\r\n"
              "echo [!t!] %2 in !cd!\r\necho e 1>&2\r\nexit /b 7\r\n");
  util::RunOptions options;
  options.cwd = folder;
  util::ProcessResult r = util::run_cmd_line("s.cmd \"R&D\" \"x y\"", options);
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.out, "[R&D] \"x y\" in " + util::path_text(folder) + "\r\n");
  EXPECT_EQ(r.err, "e \r\n");

  // A handle handed down on purpose (the run lock) does not keep the child
  // from starting, though the lock's handle is not inheritable by itself.
  util::FileLock lock = util::try_lock_file(folder / "run.lock");
  ASSERT_TRUE(lock.held());
  options.inherit = {static_cast<int>(lock.handle())};
  EXPECT_EQ(util::run_cmd_line("exit 0", options).status, 0);

  EXPECT_THROW(util::run_process("Z:\\no such folder\\no_program.exe", {}), std::system_error);
}

// Another program (a spreadsheet showing the file) holds the trend file
// open without letting it be replaced.
class HeldOpen {
 public:
  explicit HeldOpen(const std::filesystem::path& path)
      : h_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                       nullptr)) {}
  ~HeldOpen() { release(); }
  bool held() const { return h_ != INVALID_HANDLE_VALUE; }
  void release() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

TEST(WindowsSharing, TheAgerWaitsForAFileHeldOpenAndLosesNothing) {
  TempDir dir;
  std::filesystem::create_directories(dir / "trend");
  write_bytes(dir / "trm_trend_win.conf", util::path_text(dir.path()) + "\r\n");
  const std::string before = "\xEF\xBB\xBFTag,MeasureTime,UTC_Offset\r\nR&D,2000/01/01 00:00:00,0.0 \r\n";
  const std::filesystem::path csv = dir / "trend" / "R&D.csv";
  write_bytes(csv, before);
  util::RunOptions options;
  options.cwd = dir.path();

  {
    HeldOpen spreadsheet(csv);
    ASSERT_TRUE(spreadsheet.held());
    util::ProcessResult r = util::run_process(windows_lane::windows_path(TRM_TREND_CSV_AGE_BIN), {}, options);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("R&D.csv")) << r.err;
    EXPECT_THAT(r.err, HasSubstr("busy")) << r.err;
  }
  EXPECT_EQ(read_bytes(csv), before);

  // Let go while the ager waits: the rewrite goes through.
  HeldOpen spreadsheet(csv);
  ASSERT_TRUE(spreadsheet.held());
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    spreadsheet.release();
  });
  util::ProcessResult r = util::run_process(windows_lane::windows_path(TRM_TREND_CSV_AGE_BIN), {}, options);
  closer.join();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Rewritten: the byte-order mark and the header, without the row, which
  // is older than the 400 days kept.
  const std::string after = read_bytes(csv);
  EXPECT_TRUE(after.starts_with("\xEF\xBB\xBFTag,MeasureTime,UTC_Offset,Ident,")) << after;
  EXPECT_THAT(after, Not(HasSubstr("2000/01/01"))) << after;
}

}  // namespace
