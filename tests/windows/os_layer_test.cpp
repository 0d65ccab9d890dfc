// The Windows side of the OS layer at work under Wine: the command
// interpreter's own line, a handle handed down to a child, and files that
// another program holds open: a trend file while the ager wants to replace
// it, a mark while it is replaced, a measurement file while it is read.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/file.hpp"
#include "util/file_lock.hpp"
#include "util/fs.hpp"
#include "util/process.hpp"
#include "util/retry.hpp"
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

// Windows' cmd runs the registry's AutoRun commands before a /c line
// unless it gets /d, and expands "!NAME!" on the line where delayed
// expansion is on by default (a registry setting) unless it gets /v:off.
// Wine's cmd knows neither setting, so a stand-in interpreter, found as the
// picker finds cmd (the environment's entry for it), records the command line.
TEST(WindowsCmdLine, TheInterpreterRunsWithoutAutoRunOrDelayedExpansion) {
  TempDir dir;
  const std::filesystem::path interpreter = dir / "cmd.exe";
  std::filesystem::copy_file(util::path_of(windows_lane::windows_path(SCHTASKS_STANDIN_BIN)), interpreter);
  wchar_t old_value[32768];
  const DWORD old_size = GetEnvironmentVariableW(L"ComSpec", old_value, 32768);
  ASSERT_TRUE(SetEnvironmentVariableW(L"ComSpec", interpreter.c_str()));
  util::RunOptions options;
  options.cwd = dir.path();
  options.env = {"TREND_SCHTASKS_LOG=" + util::path_text(dir / "interpreter.log")};
  const util::ProcessResult r = util::run_cmd_line("s.cmd \"R&D !OS!\" \"x y\"", options);
  SetEnvironmentVariableW(L"ComSpec", old_size > 0 && old_size < 32768 ? old_value : nullptr);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(read_bytes(dir / "interpreter.log"), "/d /v:off /c s.cmd \"R&D !OS!\" \"x y\"\n");
}

// Another program holds a file open, sharing what `share` allows: a
// spreadsheet showing a trend file shares reading (and writing or deleting
// at most), never both writing and deleting.
class HeldOpen {
 public:
  explicit HeldOpen(const std::filesystem::path& path, DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE)
      : h_(CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~HeldOpen() { release(); }
  bool held() const { return h_ != INVALID_HANDLE_VALUE; }
  void release() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

// A virus scanner or an indexer holds a file of the toolkit (a mark) for a
// moment without letting it be replaced: the replace waits it out. One that
// keeps holding it makes the replace fail after a bounded wait, EBUSY, with
// the old content in place and no temporary file left.
TEST(WindowsSharing, AReplaceWaitsForAFileHeldOpenForAMoment) {
  TempDir dir;
  const std::filesystem::path mark = dir / "control" / "T";
  write_bytes(mark, "2024-01-01T00:00:00+00:00\r\n");
  {
    HeldOpen scanner(mark);
    ASSERT_TRUE(scanner.held());
    std::atomic<bool> released{false};
    std::thread closer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      released = true;
      scanner.release();
    });
    util::atomic_write(mark, "2024-01-02T00:00:00+00:00\r\n");
    closer.join();
    EXPECT_TRUE(released);
  }
  EXPECT_EQ(read_bytes(mark), "2024-01-02T00:00:00+00:00\r\n");

  HeldOpen backup_agent(mark);
  ASSERT_TRUE(backup_agent.held());
  const auto start = std::chrono::steady_clock::now();
  try {
    util::atomic_write(mark, "2024-01-03T00:00:00+00:00\r\n");
    ADD_FAILURE() << "the replace of a file held open succeeded";
  } catch (const util::IoError& e) {
    EXPECT_EQ(e.error_number(), EBUSY) << e.what();
    EXPECT_THAT(e.what(), HasSubstr("cannot replace")) << e.what();
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, util::REPLACE_BUSY_WAIT);
  backup_agent.release();
  EXPECT_EQ(read_bytes(mark), "2024-01-02T00:00:00+00:00\r\n");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir / "control")) left.push_back(util::path_text(e.path().filename()));
  EXPECT_EQ(left, std::vector<std::string>{"T"});
}

// A measurement file that its writer still holds without sharing: busy
// (a file still arriving), not a file that may not be read.
TEST(WindowsSharing, AFileHeldByItsWriterIsBusyNotForbidden) {
  TempDir dir;
  const std::filesystem::path file = dir / "20240101000000.trm";
  HANDLE writer = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  try {
    util::open_file(file, util::OpenMode::read);
    ADD_FAILURE() << "a file held without sharing was opened";
  } catch (const util::IoError& e) {
    EXPECT_EQ(e.error_number(), EBUSY) << e.what();
  }
  CloseHandle(writer);
  EXPECT_TRUE(util::open_file(file, util::OpenMode::read).is_open());
}

// A file's state, by its path, by name in its open folder and from the
// open of a measurement file, holds what GetFileInformationByHandle says
// of it: the file index, size and times that a picker's file index keeps
// from run to run, and the volume serial number.
TEST(WindowsFileState, EveryWayGivesWhatTheSystemSaysOfTheFile) {
  TempDir dir;
  write_bytes(dir / "a.trm", "12345");
  write_bytes(dir / "b.trm", "123");
  ASSERT_TRUE(SetFileAttributesW((dir / "b.trm").c_str(), FILE_ATTRIBUTE_READONLY));
  std::filesystem::create_directory(dir / "sub");
  const util::OpenFolder folder(dir.path());
  for (const char* name : {"a.trm", "b.trm", "sub"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path path = dir / name;
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic{};
    const bool told = GetFileInformationByHandle(h, &info) &&
                      GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic);
    CloseHandle(h);
    ASSERT_TRUE(told);
    const bool is_folder = std::string_view(name) == "sub";
    const std::uint64_t written =
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    const auto ns = [](std::uint64_t ticks) { return static_cast<std::int64_t>((ticks - 116444736000000000ULL) * 100); };

    std::vector<std::pair<std::string, std::optional<util::FileState>>> ways = {
        {"file_state", util::file_state(path)}, {"link_state", util::link_state(path)}, {"state_of", folder.state_of(name)}};
    if (!is_folder) {
      util::FileState opened;
      util::File file = folder.open_regular(name, path, &opened);
      ways.emplace_back("open_regular", opened);
    }
    for (const auto& [way, state] : ways) {
      SCOPED_TRACE(way);
      ASSERT_TRUE(state);
      EXPECT_EQ(state->kind, is_folder ? util::FileKind::folder : util::FileKind::regular);
      EXPECT_EQ(state->id, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
      EXPECT_EQ(state->device, info.dwVolumeSerialNumber);
      if (!is_folder) {
        EXPECT_EQ(state->size, (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
      }
      EXPECT_EQ(state->mtime_ns, ns(written));
      EXPECT_EQ(state->mtime_seconds, ns(written) / 1000000000);
      EXPECT_EQ(state->ctime_ns, ns(static_cast<std::uint64_t>(basic.ChangeTime.QuadPart)));
      EXPECT_EQ(state->mode, std::string_view(name) == "b.trm" ? 0444u : 0666u);
    }
  }
  SetFileAttributesW((dir / "b.trm").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The picker meets a measurement file that its writer still holds open:
// that tag stops before it for this run, with the cause named, and the
// other tags go on; once the writer lets go, the next run takes it.
TEST(WindowsSharing, AMeasurementFileHeldByItsWriterWaitsAndTheOtherTagsGoOn) {
  TempDir dir;
  write_bytes(dir / "trm_trend_win.conf", util::path_text(dir / "root") + "\r\n");
  for (const char* tag : {"held", "free"}) {
    util::ProcessResult made = windows_lane::run(
        TRM_SAMPLE_MAKER_BIN,
        {"--kind", "trm", "--dir", util::path_text(dir / "root" / "data" / tag), "--time", "20240101000000", "--count",
         "2", "--step", "60"},
        dir);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
  }
  std::vector<std::filesystem::path> held_files;
  for (const auto& e : std::filesystem::directory_iterator(dir / "root" / "data" / "held"))
    held_files.push_back(e.path());
  std::sort(held_files.begin(), held_files.end());
  ASSERT_EQ(held_files.size(), 2u);
  HANDLE writer = CreateFileW(held_files.back().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);

  util::ProcessResult r = windows_lane::run(TRM_TREND_PICKER_BIN, {}, dir);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("# waiting for \"")) << r.out;
  EXPECT_THAT(r.out, HasSubstr(util::path_text(held_files.back().filename()))) << r.out;
  EXPECT_THAT(r.out, HasSubstr("another program holds it open")) << r.out;
  EXPECT_THAT(r.err, Not(HasSubstr("SET ASIDE"))) << r.err;
  // "free" has both files behind its mark, "held" only the first.
  const std::string free_mark = read_bytes(dir / "control" / "free");
  ASSERT_TRUE(std::filesystem::exists(dir / "control" / "held")) << r.out << r.err;
  EXPECT_NE(read_bytes(dir / "control" / "held"), free_mark);

  CloseHandle(writer);
  r = windows_lane::run(TRM_TREND_PICKER_BIN, {}, dir);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr("# waiting for"))) << r.out;
  EXPECT_EQ(read_bytes(dir / "control" / "held"), free_mark);
}

// Whatever the holder shares, the ager tries the held file's rewrite again
// for its bound, then names it and goes on: every free file is aged, the
// held one keeps its content, the run ends with status 1. A holder that
// lets go while the ager waits lets the rewrite through.
TEST(WindowsSharing, TheAgerSkipsAFileHeldOpenAndAgesTheOthers) {
  TempDir dir;
  std::filesystem::create_directories(dir / "trend");
  write_bytes(dir / "trm_trend_win.conf", util::path_text(dir.path()) + "\r\n");
  const std::string before = "\xEF\xBB\xBFTag,MeasureTime,UTC_Offset\r\nR&D,2000/01/01 00:00:00,0.0 \r\n";
  const std::filesystem::path held = dir / "trend" / "R&D.csv";
  util::RunOptions options;
  options.cwd = dir.path();
  auto aged = [](const std::string& content) {
    return content.starts_with("\xEF\xBB\xBFTag,MeasureTime,UTC_Offset,Ident,") &&
           content.find("2000/01/01") == std::string::npos;
  };

  for (DWORD share : {DWORD{FILE_SHARE_READ}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE},
                      DWORD{FILE_SHARE_READ | FILE_SHARE_DELETE}}) {
    SCOPED_TRACE(share);
    for (const char* name : {"A.csv", "R&D.csv", "Z.csv"}) write_bytes(dir / "trend" / name, before);
    HeldOpen spreadsheet(held, share);
    ASSERT_TRUE(spreadsheet.held());
    const auto start = std::chrono::steady_clock::now();
    util::ProcessResult r = util::run_process(windows_lane::windows_path(TRM_TREND_CSV_AGE_BIN), {}, options);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(windows_lane::lf(r.err),
                HasSubstr("R&D.csv\": " + util::error_text(EBUSY) + "\n!! \"trend\\R&D.csv\" is left as it was\n"))
        << r.err;
    EXPECT_GE(waited, std::chrono::milliseconds(2500)) << "the rewrite was not tried again";
    EXPECT_EQ(read_bytes(held), before);
    EXPECT_TRUE(aged(read_bytes(dir / "trend" / "A.csv")));
    EXPECT_TRUE(aged(read_bytes(dir / "trend" / "Z.csv")));
  }

  HeldOpen spreadsheet(held);
  ASSERT_TRUE(spreadsheet.held());
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    spreadsheet.release();
  });
  util::ProcessResult r = util::run_process(windows_lane::windows_path(TRM_TREND_CSV_AGE_BIN), {}, options);
  closer.join();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(aged(read_bytes(held))) << read_bytes(held);
}

}  // namespace
