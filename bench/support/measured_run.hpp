#pragma once
// Runs a program as a child process and measures it: wall time and the
// child's own peak memory (max RSS), for the benchmarks that print figures.

#include <filesystem>
#include <string>
#include <vector>

namespace bench {

struct Measured {
  int status = -1;      ///< exit status; -1 when ended by a signal
  double seconds = 0;   ///< wall time from start to exit
  long max_rss_kb = 0;  ///< peak resident set size of the child, KiB
  std::string err;      ///< standard error (and output), for a failed run
};

/// Runs `program` with `args` in `cwd`, standard input from /dev/null and
/// both outputs into a file that is read back only when the run fails.
/// Linux counts the peak resident size of the caller at the start into the
/// child's peak, so a caller that measures memory keeps itself small.
/// Throws std::runtime_error when the program cannot be started.
Measured run_measured(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd);

/// "%.1f MiB" of a size in KiB.
std::string mib(long kib);

}  // namespace bench
