#pragma once
// Running a program under strace: a reference run that lists its system
// calls, and runs with one fault injected (a SIGKILL or an error at the n-th
// call of one system call), which is how the crash-point and full-disk tests
// stop a program at a chosen point.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "util/process.hpp"

namespace reliability {

/// One system call of a reference run.
struct TracedCall {
  int pid = 0;       ///< the thread or process that made it
  std::string name;  ///< e.g. "write"
  int ordinal = 0;   ///< 1 for its first call of `name` by `pid`, 2 for the second, ...
  std::string text;  ///< the strace line (fds decoded as fd</path>)
};

struct TraceResult {
  util::ProcessResult result;
  std::vector<TracedCall> calls;
};

/// What to run and how.
struct Program {
  std::string path;
  std::vector<std::string> args;
  util::RunOptions options;
  /// Follow threads and child processes (strace -f).
  bool follow = false;
  /// When not empty: only calls on these paths are traced and counted
  /// (strace -P), so that an injection's count runs over them alone.
  std::vector<std::string> only_paths;
};

/// Runs `program` under strace, tracing the system calls `syscalls` (a
/// strace set such as "openat,write,rename"), and returns its result and
/// every traced call in order. The strace binary missing fails with a
/// message that names scripts/bootstrap.
TraceResult trace_run(const Program& program, const std::string& syscalls);

/// Runs `program` under strace with `-e inject=<inject>`, for example
/// "write:signal=KILL:when=3" or "write:error=ENOSPC:when=2". Injection
/// counts are kept per system call and per thread or process. `landed`,
/// when given, receives the strace line of the call that the fault hit
/// (empty when none did).
util::ProcessResult inject_run(const Program& program, const std::string& inject, std::string* landed = nullptr);

/// True when the call of strace line `landed` is the one that `point`
/// stands for: the same system call on the same file or socket kind, with
/// `dir` (the run's folder) and `ref_dir` (the reference run's) and the
/// digits of temporary names set aside.
bool landed_at(const std::string& landed, const struct CrashPoint& point, const std::filesystem::path& dir,
               const std::filesystem::path& ref_dir);

/// Runs `program` directly.
util::ProcessResult plain_run(const Program& program);

/// A crash point: inject `syscall` at its `ordinal`-th call.
struct CrashPoint {
  std::string syscall;
  int ordinal = 0;
  std::string what;  ///< the reference call it stands for, for messages
};

/// The crash points of a reference run: every call for which `pick`
/// returns true, each (syscall, ordinal) pair once.
std::vector<CrashPoint> crash_points(const std::vector<TracedCall>& calls,
                                     const std::function<bool(const TracedCall&)>& pick);

/// True for the calls at which a file changes from one content or name to
/// another (rename, unlink, truncate): a sample always keeps them.
bool switches_files(const std::string& syscall);

/// Every `step`-th point, always keeping the first, the last and those that
/// switch files (the bounded sample that the ordinary test run tries).
std::vector<CrashPoint> sample(const std::vector<CrashPoint>& points, std::size_t step);

/// True when the full sweep was asked for (TREND_CRASH_FULL=1 in the
/// environment): every crash point instead of a sample.
bool full_sweep();

/// Runs `jobs` with up to `workers` at a time (the sweep's crash points are
/// independent of each other: each has its own folder and topic).
void run_parallel(std::vector<std::function<void()>> jobs, unsigned workers);

/// Workers for the sweep: TREND_CRASH_WORKERS, else 2 (or every core in
/// the full sweep).
unsigned sweep_workers();

}  // namespace reliability
