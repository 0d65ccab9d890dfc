#pragma once
// Starting a program with an argument vector (no shell) and capturing its
// standard output and standard error at the same time.

#include <filesystem>
#include <string>
#include <vector>

namespace util {

struct ProcessResult {
  /// Exit status; a process ended by a signal gives the negative signal number.
  int status = 0;
  std::string out;  ///< standard output, raw bytes
  std::string err;  ///< standard error, raw bytes
};

struct RunOptions {
  /// Working folder of the child; empty keeps the caller's.
  std::filesystem::path cwd;
  /// "NAME=VALUE" entries added to (or replacing in) the caller's environment.
  std::vector<std::string> env;
  /// Bytes fed to the child's standard input; when empty the child reads
  /// /dev/null unless inherit_stdin is set.
  std::string input;
  bool inherit_stdin = false;
  /// Open handles (file descriptors) that the child inherits as they are,
  /// under the same numbers; every other handle of the caller stays closed
  /// to it.
  std::vector<int> inherit;
};

/// Starts `program` (a path; not looked up in PATH unless it has no "/")
/// with argv[0] = program and then `args`, waits for it and returns its
/// status and both outputs, read concurrently so neither pipe can fill up.
/// Throws std::system_error when the program cannot be started.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const RunOptions& options = {});

/// Runs the command interpreter on `line`, which it parses as its own
/// command line, with /d (no AutoRun commands of the registry run first) and
/// /v:off (no delayed expansion of "!" on the line). On Windows the child's
/// command line is the interpreter's quoted path (%ComSpec%, else cmd.exe of
/// the system folder), " /d /v:off /c " and `line` unchanged: no quoting of
/// the program's argument-vector rules can come between, since cmd reads
/// quotes by rules of its own. On Linux, where a program receives an
/// argument vector, "cmd" (looked up in PATH) gets "/d", "/v:off", "/c" and
/// `line` as its four arguments. Results and failures as for run_process.
ProcessResult run_cmd_line(const std::string& line, const RunOptions& options = {});

}  // namespace util
