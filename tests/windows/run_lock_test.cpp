// The run lock of an install folder on Windows, under Wine: a lock file
// that another program holds open, a handle handed down that does or does
// not hold the lock, and a picker killed while the forwarder that its
// closing script started still runs.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"
#include "trend_common/program.hpp"
#include "trend_common/run_lock.hpp"
#include "util/file.hpp"
#include "util/file_lock.hpp"
#include "util/process.hpp"
#include "util/win32_text.hpp"
#include "windows/support/windows_lane.hpp"

namespace {

using testing::HasSubstr;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;
using windows_lane::windows_path;

// The status of a run that threw trend::Exit, or -1000 when it returned.
template <typename Step>
int exit_status_of(Step&& step) {
  try {
    step();
  } catch (const trend::Exit& e) {
    return e.status;
  }
  return -1000;
}

// An install folder for the picker: the site configuration and a data
// root with one tag folder, empty.
void make_install_folder(const TempDir& dir) {
  std::filesystem::create_directories(dir / "root" / "data" / "pump1");
  write_bytes(dir / "trm_trend_win.conf", util::path_text(dir / "root") + "\r\n");
}

// A backup or sync agent holds the lock file open and shares nothing: the
// folder is busy, as when a run holds it. Before, the sharing violation read
// as a folder that may not be written, and the run went on without a lock.
TEST(WindowsRunLock, ALockFileHeldOpenByAnotherProgramIsBusy) {
  TempDir dir;
  make_install_folder(dir);
  write_bytes(dir / trend::RUN_LOCK_FILE, "");
  HANDLE agent = CreateFileW((dir / trend::RUN_LOCK_FILE).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(agent, INVALID_HANDLE_VALUE);

  std::ostringstream err;
  EXPECT_EQ(exit_status_of([&] { trend::lock_or_busy(dir.path(), err); }), trend::BUSY_STATUS);
  EXPECT_THAT(err.str(), HasSubstr("BUSY: the install folder")) << err.str();
  std::ostringstream waited;
  EXPECT_EQ(exit_status_of([&] {
              trend::lock_waiting(dir.path(), waited, std::nullopt, std::chrono::milliseconds(300),
                                  std::chrono::milliseconds(50));
            }),
            trend::BUSY_STATUS);
  EXPECT_THAT(waited.str(), HasSubstr("WAIT: the install folder")) << waited.str();
  EXPECT_THAT(waited.str(), HasSubstr("; giving up")) << waited.str();
  // The picker itself: nothing done, status 75.
  util::ProcessResult r = windows_lane::run(TRM_TREND_PICKER_BIN, {}, dir);
  EXPECT_EQ(r.status, trend::BUSY_STATUS) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("BUSY: the install folder")) << r.err;

  CloseHandle(agent);
  trend::RunLock lock = trend::lock_or_busy(dir.path(), err);
  EXPECT_TRUE(lock.lock.held());
}

// Only a handle inherited from the holder of this file's lock is adopted;
// a refusal leaves the handle open and the holder's lock in place. (A copy
// of the holder's handle in the holder's own process cannot show the
// positive case: a lock belongs to its process, and closing the copy would
// end it. The killed-picker test below adopts in a child.)
TEST(WindowsRunLock, AdoptTakesOnlyAHandleThatHoldsThisFilesLock) {
  TempDir dir;
  const std::filesystem::path path = dir / "run.lock";
  util::FileLock held = util::try_lock_file(path);
  ASSERT_TRUE(held.held());
  util::FileLock other = util::try_lock_file(dir / "other.lock");
  ASSERT_TRUE(other.held());
  HANDLE same_file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
  ASSERT_NE(same_file, INVALID_HANDLE_VALUE);
  struct Case {
    const char* what;
    std::intptr_t handle;
  } cases[] = {
      {"a handle of the same file that does not hold its lock", reinterpret_cast<std::intptr_t>(same_file)},
      {"the handle of another file's lock", other.handle()},
      {"a value that is no handle", 0x7ffc},
      {"no handle", -1},
  };
  for (const Case& c : cases) {
    util::FileLock adopted = util::adopt_lock(c.handle, path);
    EXPECT_FALSE(adopted.held()) << c.what;
  }
  // The refused handles are still open, and the holder still holds.
  BY_HANDLE_FILE_INFORMATION info;
  EXPECT_TRUE(GetFileInformationByHandle(same_file, &info));
  EXPECT_TRUE(GetFileInformationByHandle(reinterpret_cast<HANDLE>(other.handle()), &info));
  CloseHandle(same_file);
  EXPECT_FALSE(util::try_lock_file(path).held());
  held = util::FileLock();
  EXPECT_TRUE(util::try_lock_file(path).held());
}

// A process of this test, started with its standard streams on NUL.
class Started {
 public:
  /// `tail` follows the quoted program on the command line.
  Started(const std::string& program, const std::filesystem::path& cwd, const std::string& tail = "") {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    nul_ = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                       0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = nul_;
    std::wstring line = L"\"" + util::win32::widen(program) + L"\"" + util::win32::widen(tail);
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, cwd.c_str(), &si, &pi)) {
      process_ = pi.hProcess;
      CloseHandle(pi.hThread);
    }
  }
  ~Started() {
    if (process_) {
      TerminateProcess(process_, 1);
      CloseHandle(process_);
    }
    CloseHandle(nul_);
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  bool started() const { return process_ != nullptr; }
  /// Waits for the process to end, at most `ms` milliseconds; its exit
  /// code, or -1 when it has not ended.
  long wait(DWORD ms = 120000) {
    if (WaitForSingleObject(process_, ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return static_cast<long>(code);
  }
  /// Ends the process as a kill does, and waits until it is gone.
  void kill() {
    TerminateProcess(process_, 9);
    WaitForSingleObject(process_, INFINITE);
  }

 private:
  HANDLE nul_ = INVALID_HANDLE_VALUE;
  HANDLE process_ = nullptr;
};

// Waits up to `seconds` for `path` to exist.
bool appears(const std::filesystem::path& path, int seconds = 60) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!util::file_state(path)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The picker's closing script starts a forwarder (here lock_child, which
// takes the lock as the forwarder does and holds it), and the picker is
// killed. A lock of Windows ends with the process that took it; the lock
// that the child adopted keeps the folder busy until the child ends.
TEST(WindowsRunLock, AForwarderLeftByAKilledPickerKeepsTheFolderBusy) {
  TempDir dir;
  make_install_folder(dir);
  write_bytes(dir / "ttrend_pgin_close.cmd",
              "@echo off\r\n\"" + windows_path(LOCK_CHILD_BIN) + "\" \"" + util::path_text(dir.path()) + "\"\r\n");
  Started picker(windows_path(TRM_TREND_PICKER_BIN), dir.path());
  ASSERT_TRUE(picker.started());
  // The child holds the lock inside the picker's: the picker is still there.
  ASSERT_TRUE(appears(dir / "held")) << "the closing script's child never took the lock";
  const DWORD child_pid = static_cast<DWORD>(std::stoul(read_bytes(dir / "held")));
  HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, child_pid);
  ASSERT_NE(child, nullptr);
  picker.kill();

  // The child outlives the picker and still holds the folder.
  EXPECT_EQ(WaitForSingleObject(child, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  util::ProcessResult second = windows_lane::run(TRM_TREND_PICKER_BIN, {}, dir);
  EXPECT_EQ(second.status, trend::BUSY_STATUS) << second.out << second.err;
  EXPECT_THAT(second.err, HasSubstr("BUSY: the install folder")) << second.err;
  std::ostringstream err;
  EXPECT_EQ(exit_status_of([&] { trend::lock_or_busy(dir.path(), err); }), trend::BUSY_STATUS);
  // A forwarder started by hand meanwhile waits and gives up (lock_child
  // waits 0.2 s).
  util::ProcessResult by_hand = windows_lane::run(LOCK_CHILD_BIN, {util::path_text(dir.path())}, dir);
  EXPECT_EQ(by_hand.status, trend::BUSY_STATUS) << by_hand.err;

  // Once the child ends, the folder is free.
  write_bytes(dir / "release", "");
  ASSERT_EQ(WaitForSingleObject(child, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD code = 0;
  GetExitCodeProcess(child, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(child);
  util::remove_file(dir / "held");
  util::ProcessResult third = windows_lane::run(TRM_TREND_PICKER_BIN, {}, dir);
  EXPECT_EQ(third.status, 0) << third.out << third.err;
  // Its own closing script's child adopted its lock and ended with it.
  EXPECT_TRUE(util::file_state(dir / "held"));
  EXPECT_TRUE(util::try_lock_file(dir / trend::RUN_LOCK_FILE).held());
}

// A picker run still going (its closing script hangs, as a forwarder working
// off a backlog would) when the next scheduled job_picker.cmd starts: the
// logs keep the running run's report and diagnostics whole. (cmd of the
// next job cannot even open the logs that the running job holds, a sharing
// violation, and starts no picker.) A run that finishes empties the logs
// that its job script opened for appending, and leaves only its own output
// in them.
TEST(WindowsRunLock, TheNextJobKeepsTheLogsOfARunStillGoing) {
  TempDir dir;
  util::ProcessResult setup = windows_lane::run(TRM_TREND_SETUP_BIN, {}, dir);
  ASSERT_EQ(setup.status, 0) << setup.out << setup.err;
  std::filesystem::copy_file(util::path_of(windows_path(TRM_TREND_PICKER_BIN)), dir / "trm_trend_picker.exe");
  make_install_folder(dir);
  write_bytes(dir / "ttrend_pgin_close.cmd", "@echo off\r\necho long run diagnostics 1>&2\r\n\"" +
                                                 windows_path(LOCK_CHILD_BIN) + "\" \"" +
                                                 util::path_text(dir.path()) + "\"\r\n");
  const std::string job = "\"\"" + util::path_text(dir / "job_picker.cmd") + "\"\"";
  Started running("cmd", dir.path(), " /d /c " + job);
  ASSERT_TRUE(running.started());
  ASSERT_TRUE(appears(dir / "held")) << "the running job's closing script never started";

  util::RunOptions options;
  options.cwd = dir.path();
  const util::ProcessResult busy = util::run_cmd_line(job, options);
  write_bytes(dir / "release", "");
  EXPECT_EQ(running.wait(), 0);

  const std::string msg = read_bytes(dir / "picker_msg.log"), err = read_bytes(dir / "picker_err.log");
  EXPECT_EQ(msg.find('\0'), std::string::npos);
  EXPECT_EQ(err.find('\0'), std::string::npos);
  EXPECT_THAT(msg, testing::StartsWith("# trm_trend_picker setting:")) << msg;
  EXPECT_THAT(msg, HasSubstr("# start processing \"pump1\"")) << msg;
  EXPECT_THAT(err, HasSubstr("long run diagnostics")) << err << "\nthe busy job said: " << busy.out << busy.err;

  // A run that finishes empties the logs before it writes to them.
  util::remove_file(dir / "ttrend_pgin_close.cmd");
  util::ProcessResult next = util::run_cmd_line(job, options);
  EXPECT_EQ(next.status, 0) << next.out << next.err;
  const std::string next_msg = read_bytes(dir / "picker_msg.log");
  EXPECT_THAT(next_msg, testing::StartsWith("# trm_trend_picker setting:")) << next_msg;
  EXPECT_EQ(next_msg.find("# trm_trend_picker setting:", 1), std::string::npos) << next_msg;
  EXPECT_EQ(read_bytes(dir / "picker_err.log"), "");
}

}  // namespace
